/*
 * Bounds and runs the workflow threads of the process. `reservePlace` counts a place under `lock`,
 * against the total bound and, for a connection, against its share. The returned
 * WorkflowReservation gives the place back when it is dropped, unless `start` hands it to a new
 * thread. Each started thread publishes its label and owner for its own use, runs the work, then
 * marks its entry finished and frees its place through `finished`. No thread joins itself: the
 * next `start`, `waitUntilIdle` or the destructor collects finished threads with `takeFinished`
 * under the lock and joins them outside it.
 */
#include "workflows/workflow_threads.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "common/dispatch_internal.h"
#include "common/logger.h"

namespace brisel::workflows {
namespace {

// The connection of the workflow that runs on this thread; null on any other thread.
thread_local const std::optional<WorkflowOwner>* workflowOwnerOfThread = nullptr;

}  // namespace

WorkflowReservation::WorkflowReservation(WorkflowThreads& threads_, std::string label_,
                                         std::optional<WorkflowOwner> owner_)
    : threads(&threads_), label(std::move(label_)), owner(std::move(owner_)) {}

// `std::exchange` leaves `other.threads` null, so only the new object frees the place; the
// moved-from one destroys as a no-op.
WorkflowReservation::WorkflowReservation(WorkflowReservation&& other) noexcept
    : threads(std::exchange(other.threads, nullptr)),
      label(std::move(other.label)),
      owner(std::move(other.owner)) {}

// The place this reservation still holds is freed with its own `owner` before `owner` is
// overwritten below. Swapping those steps would free the other connection's share, and skipping
// the release would leak a place forever.
WorkflowReservation& WorkflowReservation::operator=(WorkflowReservation&& other) noexcept {
    if (this != &other) {
        if (threads != nullptr) {
            threads->release(owner);
        }
        threads = std::exchange(other.threads, nullptr);
        label = std::move(other.label);
        owner = std::move(other.owner);
    }
    return *this;
}

// A non-null `threads` means the place was reserved but never handed to a thread by `start`. This
// is also how a failed thread start gives its place back.
WorkflowReservation::~WorkflowReservation() {
    if (threads != nullptr) {
        threads->release(owner);
    }
}

// A function-local static, so it is built on the first call with thread-safe initialisation and
// uses the default bounds.
WorkflowThreads& WorkflowThreads::shared() {
    static WorkflowThreads instance;
    return instance;
}

// Bounds below one are raised to one (0 becomes 1), so an instance always admits at least one
// workflow.
WorkflowThreads::WorkflowThreads(std::size_t limit_, std::size_t connectionLimit_)
    : limit(std::max<std::size_t>(limit_, 1)), connectionLimit(std::max<std::size_t>(connectionLimit_, 1)) {}

// Waits with no time limit until `runningCount` is zero, which counts live reservations as well as
// running threads. The threads are moved out under the lock and joined after it is released.
WorkflowThreads::~WorkflowThreads() {
    std::vector<std::thread> threads;
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return runningCount == 0; });
        for (auto& entry : entries) {
            threads.push_back(std::move(entry.thread));
        }
        entries.clear();
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

tl::expected<WorkflowReservation, WorkflowRefusal> WorkflowThreads::reserve(std::string label,
                                                                            const WorkflowOwner& owner) {
    return reservePlace(std::move(label), owner);
}

tl::expected<WorkflowReservation, WorkflowRefusal> WorkflowThreads::reserve(std::string label) {
    return reservePlace(std::move(label), std::nullopt);
}

// `operator[]` creates a zero entry for a connection seen for the first time. Refused, that entry
// is erased again at the end so a connection with nothing running keeps no entry. The share is
// tested first: with a share of 16 used and 20 of 64 running, the refusal is
// `connectionShareUsed`, not `serviceBusy`.
tl::expected<WorkflowReservation, WorkflowRefusal> WorkflowThreads::reservePlace(
    std::string label, std::optional<WorkflowOwner> owner) {
    bool shareUsed = false;
    {
        std::lock_guard guard(lock);
        std::size_t* ofConnection = nullptr;
        if (owner) {
            ofConnection = &runningByConnection[owner->connection];
            shareUsed = *ofConnection >= connectionLimit;
        }
        if (!shareUsed && runningCount < limit) {
            ++runningCount;
            if (ofConnection != nullptr) {
                ++*ofConnection;
            }
            return WorkflowReservation(*this, std::move(label), std::move(owner));
        }
        if (ofConnection != nullptr && *ofConnection == 0) {
            runningByConnection.erase(owner->connection);
        }
    }
    // Logging happens after the lock is released, so a slow logger never holds up other
    // reservations.
    if (shareUsed) {
        common::logger().warning("Refused " + label + ": its browser connection has used its share, " +
                                 std::to_string(connectionLimit) + " of the " + std::to_string(limit) +
                                 " requests that run at once; the browser was told to try again");
        return tl::unexpected(WorkflowRefusal::connectionShareUsed);
    }
    common::logger().warning("Refused " + label + ": " + std::to_string(limit) +
                             " requests are running already; the browser was told to try again");
    return tl::unexpected(WorkflowRefusal::serviceBusy);
}

// `label` and `owner` are copied into the lambda, so the pointers stored in the queue context and
// in `workflowOwnerOfThread` point at objects that live as long as the thread body. They are
// cleared before `finished` runs.
WorkflowStart WorkflowThreads::start(WorkflowReservation reservation, std::function<void()> work) {
    const std::string label = reservation.label;
    auto body = [this, label, owner = reservation.owner, work = std::move(work)] {
        auto& context = common::detail::currentThreadQueueContext();
        context.label = &label;
        workflowOwnerOfThread = &owner;
        common::detail::nameCurrentThread(label);
        common::detail::runWorkItem(work, label);
        workflowOwnerOfThread = nullptr;
        context.label = nullptr;
        finished(std::this_thread::get_id(), owner);
    };
    std::vector<std::thread> done;
    bool started = false;
    {
        std::lock_guard guard(lock);
        // Finished threads are taken while the lock is held but joined after it is released
        // (below), so a join never blocks other callers of the lock.
        done = takeFinished();
        try {
            // The entry is filled under the lock, so `finished` always finds it.
            entries.push_back(Entry{std::thread(std::move(body)), false});
            reservation.threads = nullptr;  // the place is the thread's now; it frees it when it ends
            started = true;
        } catch (const std::system_error& failure) {
            common::logger().error("Could not start a thread for " + label + " (" + failure.what() +
                                   "); the request was refused. Close other programs or raise the "
                                   "process limit, then try again.");
        }
    }
    for (auto& thread : done) {
        thread.join();
    }
    return started ? WorkflowStart::started : WorkflowStart::busy;
}

// The refusal kind is discarded: either bound gives `busy`.
WorkflowStart WorkflowThreads::start(std::string label, std::function<void()> work) {
    auto reservation = reserve(std::move(label));
    if (!reservation) {
        return WorkflowStart::busy;
    }
    return start(std::move(*reservation), std::move(work));
}

std::size_t WorkflowThreads::running() const {
    std::lock_guard guard(lock);
    return runningCount;
}

// `wait_for` returns the predicate's value at the end, so `false` means the time ran out with work
// still reserved or running. Finished threads are joined either way.
bool WorkflowThreads::waitUntilIdle(std::chrono::milliseconds limit_) {
    std::vector<std::thread> done;
    bool idle = false;
    {
        std::unique_lock guard(lock);
        idle = changed.wait_for(guard, limit_, [this] { return runningCount == 0; });
        done = takeFinished();
    }
    for (auto& thread : done) {
        thread.join();
    }
    return idle;
}

void WorkflowThreads::release(const std::optional<WorkflowOwner>& owner) {
    std::lock_guard guard(lock);
    freePlace(owner);
}

// Runs on the workflow thread itself, so it only marks the entry; the thread is joined later by
// another thread.
void WorkflowThreads::finished(std::thread::id id, const std::optional<WorkflowOwner>& owner) {
    std::lock_guard guard(lock);
    for (auto& entry : entries) {
        if (entry.thread.get_id() == id) {
            entry.finished = true;
        }
    }
    freePlace(owner);
}

// `find` is used rather than `operator[]`, so no entry is created here. Reaching zero erases the
// entry, which keeps the rule that a connection with none has no entry. `notify_all` wakes both
// the destructor and `waitUntilIdle`.
void WorkflowThreads::freePlace(const std::optional<WorkflowOwner>& owner) {
    --runningCount;
    if (owner) {
        const auto ofConnection = runningByConnection.find(owner->connection);
        if (ofConnection != runningByConnection.end() && --ofConnection->second == 0) {
            runningByConnection.erase(ofConnection);
        }
    }
    changed.notify_all();
}

// `std::partition` moves unfinished entries to the front without keeping their order. With [done,
// running, done], `keep` ends up after the one running entry and two threads are returned.
std::vector<std::thread> WorkflowThreads::takeFinished() {
    std::vector<std::thread> done;
    auto keep =
        std::partition(entries.begin(), entries.end(), [](const Entry& entry) { return !entry.finished; });
    for (auto it = keep; it != entries.end(); ++it) {
        done.push_back(std::move(it->thread));
    }
    entries.erase(keep, entries.end());
    return done;
}

// Gives the default ProcessOwner in two cases: on a thread that is not a workflow (null pointer),
// and in a workflow reserved without a connection (empty optional).
common::ProcessOwner processOwnerOfThisWorkflow() {
    if (workflowOwnerOfThread == nullptr || !*workflowOwnerOfThread) {
        return {};
    }
    return (*workflowOwnerOfThread)->connection;
}

// The message quotes the constants, which match only the instance built with the default bounds,
// such as `shared()`.
std::string busyMessage(WorkflowRefusal refusal) {
    if (refusal == WorkflowRefusal::connectionShareUsed) {
        return "The service is busy: this page already runs " + std::to_string(kMaxWorkflowsPerConnection) +
               " requests. Please wait until one of them has ended, then try again.";
    }
    return "The service is busy: " + std::to_string(kMaxRunningWorkflows) +
           " requests are running already. Please try again when one of them has ended.";
}

tl::expected<WorkflowReservation, WorkflowRefusal> reserveWorkflow(
    std::string label, const std::shared_ptr<frame::WebSocket>& connection) {
    return WorkflowThreads::shared().reserve(std::move(label), WorkflowOwner(connection));
}

WorkflowStart runWorkflow(WorkflowReservation reservation, std::function<void()> work) {
    return WorkflowThreads::shared().start(std::move(reservation), std::move(work));
}

// Any refusal, whether of the share or of the total bound, becomes `busy` without `work` being
// run.
WorkflowStart runWorkflow(std::string label, const std::shared_ptr<frame::WebSocket>& connection,
                          std::function<void()> work) {
    auto reservation = reserveWorkflow(std::move(label), connection);
    if (!reservation) {
        return WorkflowStart::busy;
    }
    return runWorkflow(std::move(*reservation), std::move(work));
}

}  // namespace brisel::workflows
