/*
 * Counts, per minute, the connections on the board port by address and by arrival kind, to decide
 * which connections get their lines logged. admit() opens a window on the first connection after
 * the last one ended. giveBack() undoes an admission from the still-current window.
 * endWindowIfOver() logs the left-out counts and then clears them all.
 */
#include "device/wifi/wifi_peer_log_budget.h"

#include "common/logger.h"

namespace brisel::device {

namespace {

// `from` is an address or the shared label for the untracked addresses.
void logLeftOut(std::uint64_t count, const std::string& from) {
    common::logger().notice(
        "WIFI: the lines of " + std::to_string(count) + " more connections from " + from +
        " in the last minute were left out of the log (only the first " +
        std::to_string(WifiPeerLogBudget::kLoggedConnectionsPerAddress) + " taken that showed no mode and " +
        std::to_string(WifiPeerLogBudget::kLoggedConnectionsPerAddress) +
        " turned away of an address are logged each minute); a board connects once and stays "
        "connected, so look for what on that host keeps connecting to the board port");
}

}  // namespace

PeerLogAdmission WifiPeerLogBudget::admit(const std::string& address, ConnectionArrival arrival,
                                          Clock::time_point now) {
    // Closing an expired window first means a connection 60 s or more after the window's start is
    // counted in a new window with a higher number.
    endWindowIfOver(now);
    if (!windowStart) {
        windowStart = now;
        ++windowNumber;
    }
    auto found = counts.find(address);
    if (found == counts.end()) {
        // Past 256 distinct addresses, a new address is neither stored nor logged, not even its
        // first connection; it only raises the shared count.
        if (counts.size() >= kTrackedAddresses) {
            ++untrackedLeftOut;
            anyLeftOut = true;
            return PeerLogAdmission{false, false, windowNumber};
        }
        found = counts.emplace(address, AddressCount{}).first;
    }
    AddressCount& count = found->second;
    // Taken and turned-away connections have separate allowances of five each. So the sixth taken
    // connection of an address is left out while its first turned-away one is still logged.
    std::size_t& logged = arrival == ConnectionArrival::taken ? count.taken : count.turnedAway;
    if (logged < kLoggedConnectionsPerAddress) {
        ++logged;
        return PeerLogAdmission{true, true, windowNumber};
    }
    ++count.leftOut;
    anyLeftOut = true;
    return PeerLogAdmission{false, true, windowNumber};
}

void WifiPeerLogBudget::giveBack(const std::string& address, const PeerLogAdmission& admission) {
    // An admission from an ended window would find its counts already cleared, so it changes
    // nothing.
    if (!windowStart || admission.window != windowNumber) {
        return;
    }
    if (!admission.tracked) {
        untrackedLeftOut -= untrackedLeftOut > 0 ? 1 : 0;
        return;
    }
    const auto found = counts.find(address);
    if (found == counts.end()) {
        return;
    }
    AddressCount& count = found->second;
    // A logged admission gives back a taken slot, and a left-out one gives back a left-out count;
    // the zero checks keep the unsigned counters from wrapping.
    if (admission.logged && count.taken > 0) {
        --count.taken;
    } else if (!admission.logged && count.leftOut > 0) {
        --count.leftOut;
    }
    if (count.taken == 0 && count.turnedAway == 0 && count.leftOut == 0) {
        counts.erase(found);  // its place among the tracked addresses is free for another
    }
}

std::optional<WifiPeerLogBudget::Clock::time_point> WifiPeerLogBudget::summaryDue() const {
    if (!anyLeftOut || !windowStart) {
        return std::nullopt;
    }
    return *windowStart + kWindow;
}

void WifiPeerLogBudget::endWindowIfOver(Clock::time_point now) {
    // The window ends once `now` reaches its start plus 60 s.
    if (!windowStart || now < *windowStart + kWindow) {
        return;
    }
    for (const auto& [address, count] : counts) {
        if (count.leftOut > 0) {
            logLeftOut(count.leftOut, address);
        }
    }
    if (untrackedLeftOut > 0) {
        logLeftOut(untrackedLeftOut, "other addresses");
    }
    windowStart.reset();
    counts.clear();
    untrackedLeftOut = 0;
    anyLeftOut = false;
}

}  // namespace brisel::device
