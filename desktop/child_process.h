#pragma once
// A program the engine started and may wait for later: the app window's browser and
// the installer hand-over. Started from an argument list, never through a shell, with
// its first window hidden where the system has such a thing, and with none of the
// engine's standard streams or other descriptors.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.h"

namespace zn {

struct ChildStart {
  std::string program;  // a full path, or a name found through the executable search path
  std::vector<std::string> args;
  // Detached from the engine's session (and its terminal), for a program that must
  // outlive the engine without being hung up or interrupted along with it.
  bool ownSession = false;
  // Windows only: the command line after the program's name, exactly as written, in
  // place of args quoted for the C runtime. cmd reads the text after /C literally and
  // knows no escape for a double quote, so quoting would change what it runs.
  std::optional<std::string> verbatimArgs;
};

class ChildProcess {
 public:
  static Result<ChildProcess> start(const ChildStart& how);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  // Never ends the program: the engine does not own the window it shows. A program
  // nobody waited for is collected in the background once it ends.
  ~ChildProcess();

  // Blocks until the program ends and returns its exit status, or returns none as soon
  // as stop is requested (the program keeps running).
  std::optional<int> wait(std::stop_token stop = {});
  int64_t id() const;

  struct Handle;

 private:
  explicit ChildProcess(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace zn
