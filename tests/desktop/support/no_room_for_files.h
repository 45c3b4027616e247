// A disk without room, for this process: while `write` runs, no file of the process grows
// (RLIMIT_FSIZE 0, with SIGXFSZ ignored, so a write fails with EFBIG rather than ending the process).
// Files can still be made, renamed and removed, and pipes still take writes, as on a full disk.
#pragma once

#include <functional>

namespace brisel::desktop_test {

void withoutRoomForFiles(const std::function<void()>& write);

}  // namespace brisel::desktop_test
