// Windows: CreateProcessW with the first window hidden and only NUL handles passed on.
#ifdef _WIN32

#include <windows.h>

#include <utility>

#include "desktop/child_process.h"

namespace zn {
namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Quoted the way the C runtime and CommandLineToArgvW split a command line, so each
// element arrives as one argument whatever quotes, spaces or backslashes it holds.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    out.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

std::wstring commandLine(const ChildStart& how) {
  std::wstring line = quoteArgument(widen(how.program));
  if (how.verbatimArgs) return line + L" " + widen(*how.verbatimArgs);
  for (const std::string& a : how.args) line += L" " + quoteArgument(widen(a));
  return line;
}

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(OwnedHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  ~OwnedHandle() {
    if (h_) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

struct ChildProcess::Handle {
  OwnedHandle process;
  DWORD pid = 0;
};

ChildProcess::ChildProcess(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess> ChildProcess::start(const ChildStart& how) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  OwnedHandle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr));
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
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul.get();
  si.lpAttributeList = list;

  std::wstring line = commandLine(how);
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | (how.ownSession ? CREATE_NEW_PROCESS_GROUP : 0);
  PROCESS_INFORMATION pi{};
  const BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                   &si.StartupInfo, &pi);
  const DWORD err = ::GetLastError();
  ::DeleteProcThreadAttributeList(list);
  if (!ok) return Error{"start " + how.program + ": Windows error " + std::to_string(err)};
  ::CloseHandle(pi.hThread);
  auto handle = std::make_unique<Handle>();
  handle->process = OwnedHandle(pi.hProcess);
  handle->pid = pi.dwProcessId;
  return ChildProcess(std::move(handle));
}

std::optional<int> ChildProcess::wait(std::stop_token stop) {
  // The stop request has no handle to wait on beside the process, so it is looked at
  // between short waits.
  while (::WaitForSingleObject(handle_->process.get(), 100) == WAIT_TIMEOUT) {
    if (stop.stop_requested()) return std::nullopt;
  }
  DWORD code = 1;
  ::GetExitCodeProcess(handle_->process.get(), &code);
  return static_cast<int>(code);
}

int64_t ChildProcess::id() const { return handle_->pid; }

}  // namespace zn

#endif  // _WIN32
