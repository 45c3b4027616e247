// The holder of the one external tool process in flight.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/child_process.h"
#include "common/dispatch.h"

namespace brisel::common {

// Holds at most one child process. Reads and writes run on the serial queue
// "com.velko.brisel_core.InFlightProcessQueue" with the caller waiting, so replacing and
// terminating are atomic with respect to each other; called from that queue itself they run inline.
class RunningProcessManager {
  public:
    // A process on its way to be held: made by reserve() before the process starts, used by hold()
    // once it runs. While it lives, a clear cannot miss the process it stands for. Move-only; dropping
    // it unused gives the place up. Any thread.
    class Reservation {
      public:
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&&) = delete;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();

      private:
        friend class RunningProcessManager;
        Reservation(RunningProcessManager& manager, std::uint64_t clearsSeen);
        void release();

        RunningProcessManager* manager;  // null once released or moved from
        std::uint64_t clearsSeen;        // the holder's clear count when it was made
    };

    // The process-wide instance, created on first use (thread-safe).
    static RunningProcessManager& shared();

    // Tests make their own; the service uses shared().
    RunningProcessManager();
    RunningProcessManager(const RunningProcessManager&) = delete;
    RunningProcessManager& operator=(const RunningProcessManager&) = delete;

    // The held process, or null.
    std::shared_ptr<ChildProcess> inFlightProcess();
    // When a process is held: logs "Terminating process <description>" at info and sends it SIGTERM
    // unless it has already exited. Then holds `process` (null clears). Does not wait for the old
    // process to end. Clearing while nothing is held and no process is on its way to be held returns
    // at once, without the queue: every handshake clears, and almost always there is nothing to clear.
    void setInFlightProcess(std::shared_ptr<ChildProcess> process);

    // Call before starting a process that is to be held (see Reservation).
    Reservation reserve();
    // Holds `process` (not null) as setInFlightProcess does, unless the holder was cleared after
    // `reservation` was made (a connection closed while the process was starting): then the process
    // is not held but terminated at once, with the same log line. Answers whether it is held.
    bool hold(Reservation reservation, std::shared_ptr<ChildProcess> process);

  private:
    // Logs and terminates the held process, if any. On queue.
    void terminateHeld();

    std::shared_ptr<ChildProcess> held;    // touched only on queue
    std::atomic<bool> holding{false};      // whether `held` is set; written only on queue
    std::atomic<int> settingsUnderway{0};  // reservations not yet used or dropped
    std::atomic<std::uint64_t> clears{0};  // clears so far, counted before they look for a process
    SerialQueue queue;
};

}  // namespace brisel::common
