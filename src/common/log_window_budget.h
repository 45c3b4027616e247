// How many of a stream of like events get a log line of their own: the first few of each window, while
// the others are counted for one line that tells how many were left out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace brisel::common {

// A window begins with the first event after the previous one ended. Not thread-safe: one owner.
class LogWindowBudget {
  public:
    using Clock = std::chrono::steady_clock;

    struct Decision {
        // The event gets its own lines.
        bool logged = false;
        // The events left out in the window that ended before this event (0: none): their count line
        // goes before the event's own lines.
        std::uint64_t leftOutBefore = 0;
    };

    LogWindowBudget(std::size_t loggedPerWindow, Clock::duration window);

    // Counts an event at `now`.
    Decision take(Clock::time_point now);
    // The events left out in the current window, which are forgotten (for a last count line).
    std::uint64_t takeLeftOut();

  private:
    const std::size_t loggedPerWindow;
    const Clock::duration window;
    Clock::time_point windowStart;
    bool windowOpen = false;
    std::size_t loggedInWindow = 0;
    std::uint64_t leftOutInWindow = 0;
};

}  // namespace brisel::common
