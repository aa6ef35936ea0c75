// The desktop operations, carried out by the programs the platform layer names.
#include "desktop/shell.h"

#include <string_view>

#include "desktop/child_process.h"
#include "desktop/platform.h"
#include "sources/ascii_text.h"

namespace zn {
namespace {

// The first picker found decides: once a dialog has been shown, its answer (a path,
// a cancel or a failure) is the user's, and a second dialog would ask again.
std::string pickWith(const std::vector<ProgramCall>& calls) {
  for (const ProgramCall& call : calls) {
    if (!programOnPath(call.program)) continue;
    auto exit = runProgram(call);
    if (!exit.ok() || exit->status != 0) return {};
    return trimSpace(exit->output);
  }
  return {};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "http://127.0.0.1" as a bare prefix would also pass http://127.0.0.1.evil.example/
// and http://127.0.0.1@evil.example/, so the whole authority must be the loopback
// address with at most a port.
bool isLoopbackHttp(std::string_view url) {
  constexpr std::string_view kLoopback = "http://127.0.0.1";
  if (!url.starts_with(kLoopback)) return false;
  std::string_view rest = url.substr(kLoopback.size());
  if (!rest.empty() && rest.front() == ':') {
    rest.remove_prefix(1);
    while (!rest.empty() && isDigit(rest.front())) rest.remove_prefix(1);
  }
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool isOpenableURL(std::string_view url) { return url.starts_with("https://") || isLoopbackHttp(url); }

}  // namespace

std::string pickNativeDirectory() { return pickWith(folderPickerCalls()); }

std::string pickNativePngFile() { return pickWith(pngPickerCalls()); }

Status copyNativeClipboard(const std::string& text) {
  if (text.empty()) return {};
  Status last = Error{"no clipboard program found"};
  for (const ProgramCall& call : clipboardCalls(text)) {
    if (!programOnPath(call.program)) continue;
    auto exit = runProgram(call);
    if (!exit.ok()) {
      last = Error{exit.error()};
    } else if (exit->status != 0) {
      last = Error{call.program + ": exit status " + std::to_string(exit->status)};
    } else {
      return {};
    }
  }
  return last;
}

void openSystemURL(const std::string& url) {
  if (!isOpenableURL(url)) return;
  // Not awaited: the opener may stay for as long as the browser it started.
  const ProgramCall call = linkOpenerCall(url);
  ChildStart how;
  how.program = call.program;
  how.args = call.args;
  (void)ChildProcess::start(how);
}

}  // namespace zn
