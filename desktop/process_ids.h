#pragma once
// Process ids as the operating system reports them.
#include <cstdint>

namespace zn {

int64_t currentProcessId();
// The id of the process that started this one; -1 when the system cannot say.
int64_t parentProcessId();

}  // namespace zn
