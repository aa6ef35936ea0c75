/*
 * Parses and frames control-channel text. parseFtpCommand splits a line into an upper-cased verb
 * and a trimmed argument, ftpReply builds one numbered reply line, and storFileName reduces a STOR
 * or SIZE path to its last element. The three functions keep no state and do not call one another.
 */
#include "sources/ftp_command.h"

#include <algorithm>

#include "sources/ascii_text.h"

namespace zn {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// For "stor  a b " the verb is "STOR" and the argument "a b"; "NOOP", with no space, gets an empty
// argument.
FtpCommand parseFtpCommand(std::string_view line) {
  const auto space = line.find(' ');
  std::string verb = upperAscii(line.substr(0, space));
  if (space == std::string_view::npos) return {std::move(verb), {}};
  return {std::move(verb), trimSpace(line.substr(space + 1))};
}

std::string ftpReply(int code, std::string_view text) {
  std::string out = std::to_string(code);
  out += ' ';
  out += text;
  out += "\r\n";
  return out;
}

std::string storFileName(std::string_view arg) {
  // A drive prefix is a letter followed by ':'. So "C:IMG.JPG" loses "C:", while "1:x" keeps it.
  if (arg.size() >= 2 && arg[1] == ':' && isLetter(arg[0])) arg.remove_prefix(2);
  while (!arg.empty() && isSeparator(arg.back())) arg.remove_suffix(1);
  // slash is a reverse iterator to the last separator, and rend() - slash is the index just past
  // it, or 0 when there is none. So "a\b.jpg" yields "b.jpg" and "b.jpg" yields itself.
  const auto slash = std::find_if(arg.rbegin(), arg.rend(), isSeparator);
  std::string_view base = arg.substr(static_cast<std::size_t>(arg.rend() - slash));
  // Only "." becomes empty; ".." is returned as it is.
  if (base == ".") return {};
  return std::string(base);
}

}  // namespace zn
