// Windows: programs started with CreateProcessW and their first window hidden;
// PowerShell with Windows Forms carries out the dialogs and the clipboard, rundll32
// with the URL protocol handler opens links.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/platform.h"
#include "desktop/windows_api.h"

namespace zn {
namespace {

// Output is switched to UTF-8 so non-ASCII paths come back intact; a file dialog with name checks
// off and a placeholder name accepts a folder, whose directory part is written without a newline;
// a hidden topmost form owns the dialog so it shows above other windows.
constexpr const char* kFolderPickerScript =
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; Add-Type -AssemblyName System.Windows.Forms; "
    "$o = New-Object System.Windows.Forms.Form; $o.TopMost = $true; "
    "$d = New-Object System.Windows.Forms.OpenFileDialog; $d.Title = 'Select Photo Folder'; "
    "$d.ValidateNames = $false; $d.CheckFileExists = $false; $d.CheckPathExists = $true; "
    "$d.FileName = 'Folder Selection'; "
    "if ($d.ShowDialog($o) -eq 'OK') { [Console]::Write([System.IO.Path]::GetDirectoryName($d.FileName)) }";

// Same owner form; the filter offers only *.png, and the full chosen name is written.
constexpr const char* kPngPickerScript =
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; Add-Type -AssemblyName System.Windows.Forms; "
    "$o = New-Object System.Windows.Forms.Form; $o.TopMost = $true; "
    "$f = New-Object System.Windows.Forms.OpenFileDialog; $f.Filter = 'PNG Frame (*.png)|*.png'; "
    "if ($f.ShowDialog($o) -eq 'OK') { [Console]::Write($f.FileName) }";

// The text arrives on standard input read as UTF-8, never through the command line, and goes to
// the clipboard.
constexpr const char* kClipboardScript =
    "[Console]::InputEncoding = [System.Text.Encoding]::UTF8; $t = [Console]::In.ReadToEnd(); "
    "Set-Clipboard -Value $t";

// The text names the step and adds the numeric code from GetLastError.
Error lastError(const std::string& what) {
  return Error{what + ": Windows error " + std::to_string(::GetLastError())};
}

// CreateProcessW receives a single string, so how each widened piece is quoted decides where the
// child splits its arguments; pieces are joined by single spaces.
std::wstring commandLine(const ProgramCall& call) {
  std::wstring line = win::quoteArgument(win::widen(call.program));
  for (const std::string& a : call.args) line += L" " + win::quoteArgument(win::widen(a));
  return line;
}

// One inheritable NUL handle, open for reading and writing, can stand in for any of the child's
// three standard streams.
win::Handle inheritableNul() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return win::Handle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, 0, nullptr));
}

// parentSide is the end the engine keeps; it is not inherited.
Status makePipe(win::Handle& childSide, win::Handle& parentSide, bool childReads) {
  // Both ends are created inheritable; the engine's end then loses the flag, so only the child's
  // end can pass to the child.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return lastError("CreatePipe");
  // For standard input the child gets the read end, for standard output the write end.
  childSide = win::Handle(childReads ? r : w);
  parentSide = win::Handle(childReads ? w : r);
  ::SetHandleInformation(parentSide.get(), HANDLE_FLAG_INHERIT, 0);
  return {};
}

// Holds the process handle for the wait; the thread handle is closed at start.
struct StartedProcess {
  win::Handle process;
};

// Only the three standard handles are passed on: the engine's sockets and files
// must not stay open in a child that outlives a request.
Result<StartedProcess> start(const ProgramCall& call, HANDLE in, HANDLE out, HANDLE err) {
  // The first InitializeProcThreadAttributeList call only reports the size the list needs.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  // The buffer backs the list and must stay alive until DeleteProcThreadAttributeList.
  std::vector<char> listBytes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return lastError("start " + call.program);
  // The list must not name a handle twice, and one NUL handle often stands for several.
  std::vector<HANDLE> inherited;
  // With neither input nor capture, all three are the NUL handle and the list holds one entry.
  for (HANDLE h : {in, out, err}) {
    if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
  }
  ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                              inherited.size() * sizeof(HANDLE), nullptr, nullptr);

  // The extended structure carries the attribute list; cb gives the extended size, which
  // EXTENDED_STARTUPINFO_PRESENT tells CreateProcessW to expect.
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  // Hides the first window a console program would open.
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = list;

  std::wstring line = commandLine(call);
  PROCESS_INFORMATION pi{};
  // Handle inheritance must be on for the handle list to apply; the list then limits inheritance
  // to the handles it names.
  const BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                                   nullptr, nullptr, &si.StartupInfo, &pi);
  ::DeleteProcThreadAttributeList(list);
  if (!ok) return lastError("start " + call.program);
  ::CloseHandle(pi.hThread);
  // The caller waits on this handle and reads the exit code from it.
  return StartedProcess{win::Handle(pi.hProcess)};
}

// The handle is taken by value, so it closes when the thread ends, giving the child end of input;
// the input is the thread's own copy.
void writeAll(win::Handle pipe, std::string input) {
  size_t done = 0;
  while (done < input.size()) {
    DWORD wrote = 0;
    // At most 64 KiB per call keeps the count within a DWORD; the first failed write, e.g. after
    // the child exits, ends the feed.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - done, 1 << 16));
    if (!::WriteFile(pipe.get(), input.data() + done, chunk, &wrote, nullptr)) return;
    done += wrote;
  }
}

// Reads until ReadFile fails, as it does once every write end is closed, or returns no bytes.
std::string readAll(HANDLE pipe) {
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  return out;
}

// -STA is requested for the dialogs, since Windows Forms dialogs need a single-threaded apartment;
// -NoProfile skips user profile scripts.
std::vector<std::string> powershellArgs(bool sta, const char* script) {
  std::vector<std::string> args{"-NoProfile", "-WindowStyle", "Hidden"};
  if (sta) args.push_back("-STA");
  args.push_back("-Command");
  args.push_back(script);
  return args;
}

}  // namespace

// Standard error always goes to NUL; input and output get pipes only when asked.
Result<ProgramExit> runProgram(const ProgramCall& call) {
  win::Handle nul = inheritableNul();
  win::Handle childIn, parentIn, childOut, parentOut;
  if (call.input) {
    if (Status s = makePipe(childIn, parentIn, true); !s.ok()) return Error{s.error()};
  }
  if (call.captureOutput) {
    if (Status s = makePipe(childOut, parentOut, false); !s.ok()) return Error{s.error()};
  }
  auto started = start(call, call.input ? childIn.get() : nul.get(),
                       call.captureOutput ? childOut.get() : nul.get(), nul.get());
  if (!started.ok()) return Error{started.error()};
  // Dropping the engine's copies of the child's ends lets readAll see end of file when the child
  // closes its output.
  childIn.reset();
  childOut.reset();

  // The input goes in on its own thread while the output is read here, so a program
  // that answers before it has read everything cannot wedge both sides.
  std::thread feeder;
  // The feeder owns the engine's write end from here on.
  if (call.input) feeder = std::thread(writeAll, std::move(parentIn), *call.input);
  ProgramExit result;
  if (call.captureOutput) result.output = readAll(parentOut.get());
  // The feeder ends when all input is written or a write fails, before the process is waited for.
  if (feeder.joinable()) feeder.join();
  ::WaitForSingleObject(started->process.get(), INFINITE);
  // Stays 1 if GetExitCodeProcess fails.
  DWORD code = 1;
  ::GetExitCodeProcess(started->process.get(), &code);
  result.status = static_cast<int>(code);
  return result;
}

// SearchPathW adds ".exe" to a name without an extension and returns a nonzero length when it
// finds the file.
bool programOnPath(const std::string& program) {
  const std::wstring name = win::widen(program);
  wchar_t found[MAX_PATH];
  return ::SearchPathW(nullptr, name.c_str(), L".exe", MAX_PATH, found, nullptr) > 0;
}

// One candidate each on Windows: PowerShell, in STA for the dialogs.
std::vector<ProgramCall> folderPickerCalls() {
  return {{"powershell", powershellArgs(true, kFolderPickerScript), std::nullopt, true}};
}

std::vector<ProgramCall> pngPickerCalls() {
  return {{"powershell", powershellArgs(true, kPngPickerScript), std::nullopt, true}};
}

// The clipboard call runs without -STA; the text reaches the script on standard input.
std::vector<ProgramCall> clipboardCalls(const std::string& text) {
  return {{"powershell", powershellArgs(false, kClipboardScript), text, false}};
}

// The link is a separate argument after the handler entry point.
ProgramCall linkOpenerCall(const std::string& url) {
  return {"rundll32", {"url.dll,FileProtocolHandler", url}, std::nullopt, false};
}

}  // namespace zn

#endif  // _WIN32
