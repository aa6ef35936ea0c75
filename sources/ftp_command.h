#pragma once
// The camera receiver's dialect: how a control line splits into verb and
// argument, how replies are framed, and how a STOR argument names a file.
#include <string>
#include <string_view>

namespace zn {

// FEAT's reply, written as it is rather than through ftpReply.
inline constexpr std::string_view kFtpFeatures = "211-Features:\r\n PASV\r\n EPSV\r\n UTF8\r\n SIZE\r\n211 End\r\n";
static_assert(kFtpFeatures.size() == 52);

struct FtpCommand {
  std::string verb;  // upper-cased
  std::string arg;   // white space trimmed at both ends
};

// Splits at the first space; a line without one is all verb.
FtpCommand parseFtpCommand(std::string_view line);

// "<code> <text>\r\n".
std::string ftpReply(int code, std::string_view text);

// The last path element of a STOR or SIZE argument: '/' and '\' both separate,
// trailing separators and a drive prefix ("C:") are dropped. Empty when nothing
// names a file ("", "/", "."), so the caller picks a name.
std::string storFileName(std::string_view arg);

}  // namespace zn
