#include "workflows/checks/build_turns.h"

#include <algorithm>
#include <utility>

namespace brisel::workflows {

BuildTurns::BuildTurns(std::size_t count) : turns(count) {}

BuildTurns& BuildTurns::shared() {
    static BuildTurns process(kProcessTurns);
    return process;
}

BuildTurns::Turn::Turn(Turn&& other) noexcept : owner(std::exchange(other.owner, nullptr)) {}

BuildTurns::Turn::~Turn() {
    if (owner != nullptr) {
        owner->giveBack();
    }
}

tl::expected<BuildTurns::Turn, BuildTurns::NoTurn> BuildTurns::take(
    std::chrono::milliseconds bound, std::stop_token stop, const std::function<void()>& beforeWaiting) {
    std::unique_lock guard(lock);
    const std::uint64_t ticket = nextTicket++;
    waiting.push_back(ticket);
    // This caller's turn has come when fewer earlier waiters than free turns are left.
    const auto mine = [&] {
        const auto position =
            static_cast<std::size_t>(std::find(waiting.begin(), waiting.end(), ticket) - waiting.begin());
        return held < turns && position < turns - held;
    };
    if (!mine() && beforeWaiting) {
        // The wait below looks again before it blocks: a turn that comes back meanwhile is not missed.
        guard.unlock();
        beforeWaiting();
        guard.lock();
    }
    const bool given = changed.wait_for(guard, stop, bound, mine);
    std::erase(waiting, ticket);
    if (given) {
        ++held;
        return Turn(this);
    }
    // Those behind this caller may move up.
    changed.notify_all();
    return tl::unexpected(stop.stop_requested() ? NoTurn::stopped : NoTurn::timedOut);
}

void BuildTurns::giveBack() {
    {
        std::lock_guard guard(lock);
        --held;
    }
    changed.notify_all();
}

}  // namespace brisel::workflows
