// Windows: CreateProcessW with the first window hidden and only NUL handles passed on.
#ifdef _WIN32

#include <windows.h>

#include <utility>

#include "desktop/child_process.h"
#include "desktop/windows_api.h"

namespace zn {
namespace {

// The program name is always quoted, and when verbatimArgs is set, args is ignored and that text
// follows after a single space, unchanged.
std::wstring commandLine(const ChildStart& how) {
  std::wstring line = win::quoteArgument(win::widen(how.program));
  if (how.verbatimArgs) return line + L" " + win::widen(*how.verbatimArgs);
  for (const std::string& a : how.args) line += L" " + win::quoteArgument(win::widen(a));
  return line;
}

}  // namespace

struct ChildProcess::Handle {
  win::Handle process;
  DWORD pid = 0;
};

ChildProcess::ChildProcess(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess> ChildProcess::start(const ChildStart& how) {
  // Inheritable, which the handle list below requires of every handle it names.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  win::Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr));
  // The first initialize call, given no list, only reports the byte size a one-attribute list
  // needs; the second builds the list in a buffer of that size.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> listBytes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    return Error{"start " + how.program + ": Windows error " + std::to_string(::GetLastError())};
  }
  // Only the NUL handle is inherited: the engine's sockets and files stay its own.
  HANDLE inherited = nul.get();
  ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited, sizeof inherited, nullptr,
                              nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  // Both flags are needed: without STARTF_USESHOWWINDOW wShowWindow is ignored, and without
  // STARTF_USESTDHANDLES the three standard handles are ignored.
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul.get();
  si.lpAttributeList = list;

  std::wstring line = commandLine(how);
  // EXTENDED_STARTUPINFO_PRESENT makes CreateProcessW read the attribute list, and ownSession
  // becomes a new process group here.
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | (how.ownSession ? CREATE_NEW_PROCESS_GROUP : 0);
  PROCESS_INFORMATION pi{};
  // TRUE allows inheritance at all, while the handle list limits it to NUL.
  const BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                   &si.StartupInfo, &pi);
  // Read before DeleteProcThreadAttributeList, which could replace the error code.
  const DWORD err = ::GetLastError();
  ::DeleteProcThreadAttributeList(list);
  if (!ok) return Error{"start " + how.program + ": Windows error " + std::to_string(err)};
  ::CloseHandle(pi.hThread);
  auto handle = std::make_unique<Handle>();
  // Only the process handle is kept, since the thread handle was closed just above.
  handle->process = win::Handle(pi.hProcess);
  handle->pid = pi.dwProcessId;
  return ChildProcess(std::move(handle));
}

std::optional<int> ChildProcess::wait(std::stop_token stop) {
  // The stop request has no handle to wait on beside the process, so it is looked at
  // between short waits.
  while (::WaitForSingleObject(handle_->process.get(), 100) == WAIT_TIMEOUT) {
    if (stop.stop_requested()) return std::nullopt;
  }
  // The value 1 stays if GetExitCodeProcess fails; the loop above also ends on any wait result
  // other than a timeout, including failure.
  DWORD code = 1;
  ::GetExitCodeProcess(handle_->process.get(), &code);
  return static_cast<int>(code);
}

int64_t ChildProcess::id() const { return handle_->pid; }

}  // namespace zn

#endif  // _WIN32
