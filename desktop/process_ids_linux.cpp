#ifndef _WIN32

#include <unistd.h>

#include "desktop/process_ids.h"

namespace zn {

int64_t currentProcessId() { return ::getpid(); }

// Once the parent has ended, the kernel names the reaper (init or a subreaper) instead.
int64_t parentProcessId() { return ::getppid(); }

}  // namespace zn

#endif  // _WIN32
