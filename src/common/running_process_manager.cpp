#include "common/running_process_manager.h"

#include <utility>

#include "common/logger.h"

namespace brisel::common {

// Every access to the three counters is sequentially consistent: a clear counts itself, then looks at
// the reservations and at `holding`; a hold looks at the clear count, then marks its process held, then
// lets its reservation go. Whatever their interleaving, either the clear finds something to do on the
// queue (after the hold) or the hold sees the clear and terminates its process.

RunningProcessManager::Reservation::Reservation(RunningProcessManager& owner, std::uint64_t seen)
    : manager(&owner), clearsSeen(seen) {}

RunningProcessManager::Reservation::Reservation(Reservation&& other) noexcept
    : manager(std::exchange(other.manager, nullptr)), clearsSeen(other.clearsSeen) {}

RunningProcessManager::Reservation::~Reservation() {
    release();
}

void RunningProcessManager::Reservation::release() {
    if (manager != nullptr) {
        manager->settingsUnderway.fetch_sub(1);
        manager = nullptr;
    }
}

RunningProcessManager& RunningProcessManager::shared() {
    logger();  // destroyed after the holder, whose queue may still log
    static RunningProcessManager instance;
    return instance;
}

RunningProcessManager::RunningProcessManager() : queue("com.velko.brisel_core.InFlightProcessQueue") {}

std::shared_ptr<ChildProcess> RunningProcessManager::inFlightProcess() {
    std::shared_ptr<ChildProcess> process;
    queue.sync([&] { process = held; });
    return process;
}

void RunningProcessManager::terminateHeld() {
    if (held) {
        logger().info("Terminating process " + held->description());
        held->terminate();
    }
}

void RunningProcessManager::setInFlightProcess(std::shared_ptr<ChildProcess> process) {
    if (process) {
        hold(reserve(), std::move(process));
        return;
    }
    clears.fetch_add(1);
    if (settingsUnderway.load() == 0 && !holding.load()) {
        return;
    }
    queue.sync([&] {
        terminateHeld();
        held = nullptr;
        holding.store(false);
    });
}

RunningProcessManager::Reservation RunningProcessManager::reserve() {
    settingsUnderway.fetch_add(1);
    return Reservation(*this, clears.load());
}

bool RunningProcessManager::hold(Reservation reservation, std::shared_ptr<ChildProcess> process) {
    bool isHeld = false;
    queue.sync([&] {
        if (clears.load() != reservation.clearsSeen) {
            logger().info("Terminating process " + process->description());
            process->terminate();
            return;
        }
        terminateHeld();
        held = std::move(process);
        holding.store(true);
        isHeld = true;
    });
    reservation.release();
    return isHeld;
}

}  // namespace brisel::common
