// The threads of the device workflows.
//
// A controller's `respond()` runs on the websocket thread and must return at once. The work that
// outlives it (REST calls it waits for, board reads, tool runs, recordings) runs on a thread of its
// own, started here, that holds everything it needs. Workflows block for minutes, so they never take
// a thread of a fixed pool. How many run at once is bounded: a page that sends thousands of requests
// gets a busy refusal for those over the bound instead of a thread each. Each browser connection
// has a share of the bound, so that the workflows of one page never take every place.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "common/running_process_manager.h"

namespace brisel::frame {
class WebSocket;
}

namespace brisel::workflows {

// How many workflows run at once at most: far above what a browser asks for.
inline constexpr std::size_t kMaxRunningWorkflows = 64;
// How many of them one browser connection may run at once: a quarter, so that the workflows of one
// page leave room for those of another.
inline constexpr std::size_t kMaxWorkflowsPerConnection = 16;

// Whether a workflow was started.
enum class WorkflowStart {
    started,
    busy,  // a bound was reached, or the system gave no thread; the work did not run
};

// Which bound a refused workflow met.
enum class WorkflowRefusal {
    connectionShareUsed,  // its browser connection runs kMaxWorkflowsPerConnection workflows already
    serviceBusy,          // kMaxRunningWorkflows run already, or the system gave no thread
};

// The browser connection a workflow was asked on: its place comes out of that connection's share.
// It names the connection without keeping it alive or open (two owners of one connection are the
// same owner as long as either exists). Copyable; any thread.
class WorkflowOwner {
  public:
    explicit WorkflowOwner(const std::shared_ptr<frame::WebSocket>& connection_) : connection(connection_) {}

  private:
    friend class WorkflowThreads;
    friend class ShortRequests;
    friend common::ProcessOwner processOwnerOfThisWorkflow();
    common::ProcessOwner connection;
};

class WorkflowThreads;

// A place among the running workflows, taken by `WorkflowThreads::reserve` and used by `start`.
// Dropped unused, it frees the place again. Move-only; any thread.
class WorkflowReservation {
  public:
    WorkflowReservation(WorkflowReservation&& other) noexcept;
    WorkflowReservation& operator=(WorkflowReservation&& other) noexcept;
    WorkflowReservation(const WorkflowReservation&) = delete;
    WorkflowReservation& operator=(const WorkflowReservation&) = delete;
    ~WorkflowReservation();

  private:
    friend class WorkflowThreads;
    WorkflowReservation(WorkflowThreads& threads_, std::string label_, std::optional<WorkflowOwner> owner_);

    WorkflowThreads* threads;  // null once used or moved from
    std::string label;
    std::optional<WorkflowOwner> owner;  // none for a workflow of no connection
};

// Owns the workflow threads of the process: each runs one workflow to its end and is joined by the
// next start, by `waitUntilIdle` or by the destructor. All members may be called from any thread
// except that a workflow must not wait for itself to end. No member blocks on a running workflow
// except `waitUntilIdle` and the destructor.
class WorkflowThreads {
  public:
    // The one instance of the service, bounded by kMaxRunningWorkflows and kMaxWorkflowsPerConnection;
    // it lives until the process ends.
    static WorkflowThreads& shared();

    // At most `limit` workflows (reserved or running) at once, and at most `connectionLimit` of them
    // of one connection; each at least one.
    explicit WorkflowThreads(std::size_t limit = kMaxRunningWorkflows,
                             std::size_t connectionLimit = kMaxWorkflowsPerConnection);
    // Waits for every workflow still running, then joins its thread.
    ~WorkflowThreads();
    WorkflowThreads(const WorkflowThreads&) = delete;
    WorkflowThreads& operator=(const WorkflowThreads&) = delete;

    // Takes a place for a workflow named `label` asked on the connection `owner`, for a controller
    // that must know before it changes anything whether its workflow can run. Refused, with the bound
    // it met, when `connectionLimit` workflows of `owner` or `limit` workflows in all are reserved or
    // running (the share is looked at first); the refusal is logged at warning.
    [[nodiscard]] tl::expected<WorkflowReservation, WorkflowRefusal> reserve(std::string label,
                                                                             const WorkflowOwner& owner);
    // The same for a workflow of no connection: only `limit` bounds it.
    [[nodiscard]] tl::expected<WorkflowReservation, WorkflowRefusal> reserve(std::string label);

    // Runs `work` on a new thread named after the reservation's label (the thread name is cut to
    // 15 bytes, and currentQueueLabel() reports the whole label inside it); the tools it starts belong
    // to the reservation's connection (processOwnerOfThisWorkflow). An exception that
    // escapes `work` is logged at critical and the thread ends. When no thread can be started, the
    // failure is logged, the place is freed and `work` is dropped: `busy`. The reservation must
    // come from this instance.
    [[nodiscard]] WorkflowStart start(WorkflowReservation reservation, std::function<void()> work);

    // reserve(label), then start(): `busy` without running `work` when no place is free.
    [[nodiscard]] WorkflowStart start(std::string label, std::function<void()> work);

    // How many workflows are running or reserved now.
    std::size_t running() const;

    // Waits at most `limit` until no workflow runs; true when none does. Joins finished threads.
    bool waitUntilIdle(std::chrono::milliseconds limit);

  private:
    friend class WorkflowReservation;

    struct Entry {
        std::thread thread;
        bool finished = false;
    };

    // Both `reserve`s: a place within `limit` and, for a workflow of a connection, within its share.
    tl::expected<WorkflowReservation, WorkflowRefusal> reservePlace(std::string label,
                                                                    std::optional<WorkflowOwner> owner);
    // Frees a place that was reserved and never started (or whose thread could not be started).
    void release(const std::optional<WorkflowOwner>& owner);
    void finished(std::thread::id id, const std::optional<WorkflowOwner>& owner);
    // Under `lock`: gives back the place of a workflow of `owner`.
    void freePlace(const std::optional<WorkflowOwner>& owner);
    // Under `lock`: takes the threads of finished workflows, to be joined outside the lock.
    std::vector<std::thread> takeFinished();

    const std::size_t limit;
    const std::size_t connectionLimit;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<Entry> entries;    // guarded by lock
    std::size_t runningCount = 0;  // reserved or running; guarded by lock
    // Reserved or running, by connection; a connection with none has no entry. Guarded by lock.
    std::map<common::ProcessOwner, std::size_t, std::owner_less<>> runningByConnection;
};

// The browser connection whose request the calling workflow thread serves, as the owner of the tool
// processes that the workflow starts: its connection's close or handshake ends them. Empty on any other
// thread and in a workflow of no connection.
common::ProcessOwner processOwnerOfThisWorkflow();

// What a request refused for `refusal` is told: that its page runs its share of requests already, or
// that the service runs as many as it can; either way, to try again once one has ended.
std::string busyMessage(WorkflowRefusal refusal);

// WorkflowThreads::shared().reserve(label, WorkflowOwner(connection)).
[[nodiscard]] tl::expected<WorkflowReservation, WorkflowRefusal> reserveWorkflow(
    std::string label, const std::shared_ptr<frame::WebSocket>& connection);
// WorkflowThreads::shared().start(reservation, work).
[[nodiscard]] WorkflowStart runWorkflow(WorkflowReservation reservation, std::function<void()> work);
// reserveWorkflow(label, connection), then runWorkflow(): `busy` without running `work` when the
// connection's share or the bound is used.
[[nodiscard]] WorkflowStart runWorkflow(std::string label,
                                        const std::shared_ptr<frame::WebSocket>& connection,
                                        std::function<void()> work);

}  // namespace brisel::workflows
