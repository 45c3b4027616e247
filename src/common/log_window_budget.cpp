/*
 * Lets the first loggedPerWindow events of each window be logged and counts the rest, handing that
 * count back when the next window opens or when takeLeftOut is called.
 */
#include "common/log_window_budget.h"

#include <utility>

namespace brisel::common {

LogWindowBudget::LogWindowBudget(std::size_t logged, Clock::duration length)
    : loggedPerWindow(logged), window(length) {}

LogWindowBudget::Decision LogWindowBudget::take(Clock::time_point now) {
    Decision decision;
    // The first call, or any call at least `window` after the window's start, opens a new window.
    if (!windowOpen || now - windowStart >= window) {
        decision.leftOutBefore = takeLeftOut();
        windowOpen = true;
        windowStart = now;
        loggedInWindow = 0;
    }
    if (loggedInWindow < loggedPerWindow) {
        ++loggedInWindow;
        decision.logged = true;
    } else {
        ++leftOutInWindow;
    }
    return decision;
}

std::uint64_t LogWindowBudget::takeLeftOut() {
    return std::exchange(leftOutInWindow, 0);
}

}  // namespace brisel::common
