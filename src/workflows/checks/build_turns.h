// Turns among the latency measurements for the builds they fetch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

#include <tl/expected.hpp>

namespace brisel::workflows {

// A build reply may hold up to cloud::kBuildReplyBodyLimit bytes, kept in the private temporary folder
// while it arrives and then decoded. A measurement fetches and decodes its build only while it holds a
// turn, and only a fixed number of turns exist in the process, so that the memory and temporary space
// that builds take do not grow with the number of measurements. Turns are given in the order asked.
// Every member may be called from any thread.
class BuildTurns {
  public:
    // The turns of the process (shared()).
    static constexpr std::size_t kProcessTurns = 2;
    // The longest wait of a measurement for its turn (before the time scale): a measurement whose turn
    // has not come by then fails as a build that could not be fetched.
    static constexpr std::chrono::milliseconds kLongestWait{10 * 60 * 1000};

    explicit BuildTurns(std::size_t turns);
    BuildTurns(const BuildTurns&) = delete;
    BuildTurns& operator=(const BuildTurns&) = delete;

    // The turns of the process: kProcessTurns of them.
    static BuildTurns& shared();

    // A turn held, given back when destroyed. Move-only.
    class Turn {
      public:
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

      private:
        friend class BuildTurns;
        explicit Turn(BuildTurns* turns) : owner(turns) {}
        BuildTurns* owner;  // none once moved from
    };

    // Why no turn came.
    enum class NoTurn {
        timedOut,  // `bound` passed first
        stopped,   // the stop token stopped first
    };

    // A turn as soon as it is this caller's: at once when one is free and nobody asked earlier,
    // otherwise when the turns given before it have come back, within `bound` and unless `stop` stops
    // first. When the caller has to wait, `beforeWaiting` (if any) runs first, on the calling thread and
    // outside the lock. Blocks the calling thread meanwhile.
    tl::expected<Turn, NoTurn> take(std::chrono::milliseconds bound, std::stop_token stop,
                                    const std::function<void()>& beforeWaiting = {});

  private:
    void giveBack();

    const std::size_t turns;
    std::mutex lock;
    std::condition_variable_any changed;  // a turn came back or a waiter left
    std::size_t held = 0;                 // guarded by lock
    std::deque<std::uint64_t> waiting;    // tickets of the waiters, oldest first; guarded by lock
    std::uint64_t nextTicket = 0;         // guarded by lock
};

}  // namespace brisel::workflows
