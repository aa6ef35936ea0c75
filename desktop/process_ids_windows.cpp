#ifdef _WIN32

#include <windows.h>
#include <tlhelp32.h>

#include "desktop/process_ids.h"

namespace zn {

int64_t currentProcessId() { return ::GetCurrentProcessId(); }

// The creator's id as the system's process list records it for this process.
int64_t parentProcessId() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = ::GetCurrentProcessId();
  int64_t parent = -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  ::CloseHandle(snapshot);
  return parent;
}

}  // namespace zn

#endif  // _WIN32
