#pragma once
// What the engine needs of the operating system to run a program and wait for its
// answer, and which programs carry out the desktop operations here (programs it does
// not wait for are started through ChildProcess). One implementation per platform
// (platform_linux.cpp, platform_windows.cpp), chosen at build time.
//
// Programs are always started from an argument list, never through a shell, so no
// text the engine passes (a link, a clipboard text) can be read as a command.
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace zn {

struct ProgramCall {
  std::string program;               // a name found through the executable search path
  std::vector<std::string> args;     // one element per argument, passed as they are
  std::optional<std::string> input;  // written to standard input, then end of input
  bool captureOutput = false;        // collect standard output into ProgramExit::output
};

struct ProgramExit {
  int status = 0;      // the exit status; 0 is success
  std::string output;  // standard output when it was captured
};

// Starts the program with its first window hidden and waits for its end. An error
// means it could not be started at all.
Result<ProgramExit> runProgram(const ProgramCall& call);

// Whether a program of that name can be found through the executable search path.
bool programOnPath(const std::string& program);

// The programs that carry out each desktop operation, in the order they are tried:
// the first one found on the search path is used (the clipboard moves on to the next
// one found when one fails, since a desktop may carry several clipboard tools of
// which only one can reach its display).
std::vector<ProgramCall> folderPickerCalls();
std::vector<ProgramCall> pngPickerCalls();
std::vector<ProgramCall> clipboardCalls(const std::string& text);
ProgramCall linkOpenerCall(const std::string& url);

}  // namespace zn
