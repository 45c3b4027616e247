/*
 * Keeps the one held child process on a serial queue and uses reservations to cover the gap
 * between starting a process and holding it. reserve() adds an Underway entry under underwayMutex
 * and counts it in settingsUnderway. An end marks matching entries ended, and hold() reads that
 * mark on the queue to either terminate the new process or replace the held one. Releasing a
 * Reservation erases its entry and lowers the count.
 */
#include "common/running_process_manager.h"

#include <algorithm>
#include <utility>

#include "common/logger.h"

namespace brisel::common {
namespace {

bool sameOwner(const ProcessOwner& one, const ProcessOwner& other) {
    // Owners are equal when neither orders before the other by control block, so any two empty
    // owners match, and an expired owner still matches.
    return !one.owner_before(other) && !other.owner_before(one);
}

}  // namespace

// Every access to the two atomics is sequentially consistent: an end looks at the reservations and at
// `holding`; a hold marks its process held before it lets its reservation go. Whatever their
// interleaving, either the end finds something to do on the queue (and there finds the reservation or
// the held process) or the reservation was made after the end began.

RunningProcessManager::Reservation::Reservation(RunningProcessManager& owner, std::uint64_t id_)
    : manager(&owner), id(id_) {}

// Nulling the source's manager turns its destructor into a no-op, so the entry is erased and the
// count lowered just once.
RunningProcessManager::Reservation::Reservation(Reservation&& other) noexcept
    : manager(std::exchange(other.manager, nullptr)), id(other.id) {}

RunningProcessManager::Reservation::~Reservation() {
    release();
}

void RunningProcessManager::Reservation::release() {
    if (manager == nullptr) {
        return;
    }
    {
        std::lock_guard lock(manager->underwayMutex);
        std::erase_if(manager->underway, [this](const Underway& entry) { return entry.id == id; });
    }
    // The count drops only after the entry is erased, so while any entry exists the count is
    // nonzero and the fast paths cannot skip it.
    manager->settingsUnderway.fetch_sub(1);
    manager = nullptr;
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
    held = nullptr;
    heldOwner.reset();
    holding.store(false);
}

void RunningProcessManager::endUnderway(const ProcessOwner* owner) {
    std::lock_guard lock(underwayMutex);
    for (auto& entry : underway) {
        if (owner == nullptr || sameOwner(entry.owner, *owner)) {
            entry.ended = true;
        }
    }
}

void RunningProcessManager::setInFlightProcess(std::shared_ptr<ChildProcess> process) {
    if (process) {
        hold(reserve(), std::move(process));
        return;
    }
    if (settingsUnderway.load() == 0 && !holding.load()) {
        return;
    }
    queue.sync([&] {
        endUnderway(nullptr);
        terminateHeld();
    });
}

void RunningProcessManager::endProcessOf(const ProcessOwner& owner) {
    if (settingsUnderway.load() == 0 && !holding.load()) {
        return;
    }
    queue.sync([&] {
        endUnderway(&owner);
        // `holding` is checked because after terminateHeld `heldOwner` is empty, and an empty
        // owner would otherwise match an empty `owner`.
        if (holding.load() && sameOwner(heldOwner, owner)) {
            terminateHeld();
        }
    });
}

RunningProcessManager::Reservation RunningProcessManager::reserve(ProcessOwner owner) {
    std::lock_guard lock(underwayMutex);
    // Ids start at 1 and only grow, so an entry is found and erased by its id alone.
    const std::uint64_t id = ++lastReservation;
    underway.push_back(Underway{id, std::move(owner), false});
    settingsUnderway.fetch_add(1);
    return Reservation(*this, id);
}

bool RunningProcessManager::hold(Reservation reservation, std::shared_ptr<ChildProcess> process) {
    bool isHeld = false;
    queue.sync([&] {
        bool ended = false;
        ProcessOwner owner;
        {
            std::lock_guard lock(underwayMutex);
            const auto entry = std::find_if(underway.begin(), underway.end(),
                                            [&](const Underway& item) { return item.id == reservation.id; });
            if (entry != underway.end()) {
                ended = entry->ended;
                owner = entry->owner;
            }
        }
        if (ended) {
            logger().info("Terminating process " + process->description());
            process->terminate();
        } else {
            terminateHeld();
            held = std::move(process);
            heldOwner = std::move(owner);
            holding.store(true);
            isHeld = true;
        }
        // The release happens inside the queue block, after the process is held or terminated, so
        // an end queued meanwhile finds one or the other.
        reservation.release();
    });
    return isHeld;
}

}  // namespace brisel::common
