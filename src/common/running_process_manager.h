// The holder of the one external tool process in flight, and whom it belongs to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/child_process.h"
#include "common/dispatch.h"

namespace brisel::common {

// Whom a tool process belongs to: the browser connection whose request started it, named without
// keeping it alive. Two owners are the same when they name the same object (std::owner_less); every
// empty owner (a tool of no connection) is the same as every other.
using ProcessOwner = std::weak_ptr<const void>;

// Holds at most one child process with its owner. Reads and writes of the held process run on the
// serial queue "com.velko.brisel_core.InFlightProcessQueue" with the caller waiting, so replacing and
// terminating are atomic with respect to each other; called from that queue itself they run inline.
class RunningProcessManager {
  public:
    // A process on its way to be held: made by reserve() before the process starts, used by hold()
    // once it runs. While it lives, an end of its owner's process cannot miss the process it stands
    // for. Move-only; dropping it unused gives the place up. Any thread.
    class Reservation {
      public:
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&&) = delete;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();

      private:
        friend class RunningProcessManager;
        Reservation(RunningProcessManager& manager, std::uint64_t id);
        void release();

        RunningProcessManager* manager;  // null once released or moved from
        std::uint64_t id;
    };

    // The process-wide instance, created on first use (thread-safe).
    static RunningProcessManager& shared();

    // Tests make their own; the service uses shared().
    RunningProcessManager();
    RunningProcessManager(const RunningProcessManager&) = delete;
    RunningProcessManager& operator=(const RunningProcessManager&) = delete;

    // The held process, or null.
    std::shared_ptr<ChildProcess> inFlightProcess();
    // When a process is held, whoever owns it: logs "Terminating process <description>" at info and
    // sends it SIGTERM unless it has already exited. Then holds `process` as a process of no owner;
    // null clears, and also ends every process on its way to be held. Does not wait for the old
    // process to end.
    void setInFlightProcess(std::shared_ptr<ChildProcess> process);
    // Ends the process of `owner` only: the held process when `owner` started it is terminated as
    // above and the holder cleared, and a process of `owner` on its way to be held is terminated as
    // soon as it runs. A process of another owner is left running. Returns at once, without the
    // queue, when nothing is held and no process is on its way: every handshake ends its connection's
    // process, and almost always there is nothing to end.
    void endProcessOf(const ProcessOwner& owner);

    // Call before starting a process of `owner` that is to be held (see Reservation).
    Reservation reserve(ProcessOwner owner = {});
    // Holds `process` (not null) for the reservation's owner, replacing (and terminating, as
    // setInFlightProcess does) the held process of any owner, unless the reservation was ended while
    // the process was starting (its connection closed): then the process is not held but terminated
    // at once, with the same log line. Answers whether it is held.
    bool hold(Reservation reservation, std::shared_ptr<ChildProcess> process);

  private:
    // A reservation not yet used or dropped.
    struct Underway {
        std::uint64_t id = 0;
        ProcessOwner owner;
        bool ended = false;  // its process is to be terminated as soon as it runs
    };

    // Logs and terminates the held process, if any, and clears the holder. On queue.
    void terminateHeld();
    // Marks the reservations of `*owner` (of every owner when `owner` is null) as ended.
    void endUnderway(const ProcessOwner* owner);

    std::shared_ptr<ChildProcess> held;    // touched only on queue
    ProcessOwner heldOwner;                // touched only on queue
    std::atomic<bool> holding{false};      // whether `held` is set; written only on queue
    std::atomic<int> settingsUnderway{0};  // entries of `underway`
    std::mutex underwayMutex;
    std::vector<Underway> underway;     // guarded by underwayMutex
    std::uint64_t lastReservation = 0;  // guarded by underwayMutex
    SerialQueue queue;
};

}  // namespace brisel::common
