/*
 * Runs `write` with the soft file size limit at 0 and SIGXFSZ ignored, then puts back the earlier
 * limit and handler.
 */
#include "support/no_room_for_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

namespace brisel::desktop_test {

void withoutRoomForFiles(const std::function<void()>& write) {
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previousLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    rlimit none = previousLimit;
    // Only the soft limit is lowered, so it can be raised back without privilege.
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    write();
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    std::signal(SIGXFSZ, previousHandler);
}

}  // namespace brisel::desktop_test
