// Requests that end without waiting on a board, a tool or the cloud (a device check, a sync of a
// collection without local files) take no place among the workflows: a page that asks many of them at
// once gets every answer, whatever its long requests hold. They run on the global queue of utility
// quality, whose pool bounds their threads (common::kMaxGlobalQueueThreads); at most
// kMaxShortRequestsPerConnection of one connection wait or run at once, so that a page that floods
// them holds a bounded amount of work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "common/running_process_manager.h"
#include "workflows/workflow_threads.h"

namespace brisel::workflows {

// How many short requests of one browser connection wait or run at once at most: far more than a web
// application asks in a few bursts one after the other (a check of every board kind, a sync of every
// collection of a project), also while the threads of an answered burst are still ending. Past it a
// short request takes a place of its connection's share, as a long one does.
inline constexpr std::size_t kMaxShortRequestsPerConnection = 256;

// All members may be called from any thread.
class ShortRequests {
  public:
    // The one instance of the service, bounded by kMaxShortRequestsPerConnection; it lives until the
    // process ends.
    static ShortRequests& shared();

    // At most `perConnection` (at least one) short requests of one connection wait or run at once.
    explicit ShortRequests(std::size_t perConnection = kMaxShortRequestsPerConnection);
    // Does not wait for the work handed in: that work keeps the counts it needs.
    ~ShortRequests() = default;
    ShortRequests(const ShortRequests&) = delete;
    ShortRequests& operator=(const ShortRequests&) = delete;

    // Runs `work` on the global queue of utility quality, counted for `owner` until it has ended; false,
    // without running it, when `perConnection` short requests of `owner` wait or run already.
    [[nodiscard]] bool run(const WorkflowOwner& owner, std::function<void()> work);

    // How many wait or run now.
    std::size_t pending() const;
    // Waits at most `limit` until none waits or runs; true when none does.
    bool waitUntilIdle(std::chrono::milliseconds limit);

  private:
    // Shared with the work handed in.
    struct Counts {
        std::mutex lock;
        std::condition_variable changed;
        std::size_t pending = 0;  // guarded by lock
        // Waiting or running, by connection; a connection with none has no entry. Guarded by lock.
        std::map<common::ProcessOwner, std::size_t, std::owner_less<>> byConnection;
    };

    struct Ending;

    const std::size_t perConnection;
    const std::shared_ptr<Counts> counts;
};

}  // namespace brisel::workflows
