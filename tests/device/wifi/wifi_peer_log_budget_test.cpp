#include "device/wifi/wifi_peer_log_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"

namespace brisel::device {
namespace {

using Budget = WifiPeerLogBudget;
using namespace std::chrono_literals;

// A window of a peer that connects over and over beside a board: the peer's first few connections
// (taken, and turned away) are logged, the others are summed up in one line when the window is over,
// and the next window starts afresh.
TEST(WifiPeerLogBudgetTest, AnAddressHasItsFirstFewConnectionsLoggedAndTheRestCountedOnceAMinute) {
    test_support::LogCapture log;
    Budget budget;
    const auto start = Budget::Clock::now();
    std::vector<bool> taken;
    std::vector<bool> turnedAway;
    for (int connection = 0; connection < 6; ++connection) {
        taken.push_back(budget.admit("10.0.0.7", ConnectionArrival::taken, start + connection * 1s).logged);
        turnedAway.push_back(
            budget.admit("10.0.0.7", ConnectionArrival::turnedAway, start + connection * 1s).logged);
    }
    EXPECT_TRUE(budget.admit("10.0.0.9", ConnectionArrival::taken, start + 20s).logged)
        << "the board's address has a budget of its own";
    std::vector<bool> expected(6, true);
    expected.back() = false;
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(turnedAway, expected);
    EXPECT_EQ(budget.summaryDue(), start + Budget::kWindow);

    budget.endWindowIfOver(start + Budget::kWindow - 1ms);
    EXPECT_FALSE(log.contains("were left out"));
    budget.endWindowIfOver(start + Budget::kWindow);
    ASSERT_EQ(log.count("were left out"), 1U);
    EXPECT_TRUE(
        log.contains("notice: WIFI: the lines of 2 more connections from 10.0.0.7 in the last minute "
                     "were left out of the log (only the first 5 taken that showed no mode and 5 turned "
                     "away of an address are logged each minute)"));
    EXPECT_EQ(budget.summaryDue(), std::nullopt);
    EXPECT_TRUE(budget.admit("10.0.0.7", ConnectionArrival::taken, start + Budget::kWindow + 1s).logged);
}

TEST(WifiPeerLogBudgetTest, AddressesBeyondTheTrackedOnesShareOneCount) {
    test_support::LogCapture log;
    Budget budget;
    const auto start = Budget::Clock::now();
    for (std::size_t address = 0; address < Budget::kTrackedAddresses; ++address) {
        ASSERT_TRUE(budget.admit("fd00::" + std::to_string(address), ConnectionArrival::taken, start).logged);
    }
    EXPECT_FALSE(budget.admit("fd00::ffff", ConnectionArrival::taken, start).logged);
    EXPECT_FALSE(budget.admit("fd00::fffe", ConnectionArrival::turnedAway, start).logged);
    budget.endWindowIfOver(start + Budget::kWindow);
    EXPECT_TRUE(log.contains("the lines of 2 more connections from other addresses"));
}

// Connections that showed their mode are boards: they give their place back, so a board that
// reconnects spends nothing of its address's budget, is not counted among those left out, and frees
// the place of its address among the tracked ones; a place given back in a window that is over changes
// nothing of the next.
TEST(WifiPeerLogBudgetTest, ConnectionsThatShowedTheirModeGiveTheirPlaceBack) {
    test_support::LogCapture log;
    Budget budget;
    const auto start = Budget::Clock::now();
    // A board that reconnects twice as often as the budget allows, beside a host that never shows a mode.
    constexpr int kLogged = static_cast<int>(Budget::kLoggedConnectionsPerAddress);
    int boardLogged = 0;
    for (int connection = 0; connection < 2 * kLogged; ++connection) {
        const auto admission = budget.admit("10.0.0.5", ConnectionArrival::taken, start + connection * 1s);
        boardLogged += admission.logged ? 1 : 0;
        budget.giveBack("10.0.0.5", admission);
        budget.admit("10.0.0.6", ConnectionArrival::taken, start + connection * 1s);
    }
    EXPECT_EQ(boardLogged, 2 * kLogged);

    // A board beyond the tracked addresses is left out at its arrival and gives its count back.
    for (std::size_t address = 1; address < Budget::kTrackedAddresses; ++address) {
        budget.admit("fd00::" + std::to_string(address), ConnectionArrival::taken, start + 20s);
    }
    const auto untracked = budget.admit("fd00::ffff", ConnectionArrival::taken, start + 20s);
    EXPECT_FALSE(untracked.logged);
    budget.giveBack("fd00::ffff", untracked);
    const auto late = budget.admit("10.0.0.5", ConnectionArrival::taken, start + 30s);
    EXPECT_FALSE(late.logged) << "no place among the tracked addresses is free";
    const auto stale = budget.admit("10.0.0.6", ConnectionArrival::taken, start + 40s);

    budget.endWindowIfOver(start + Budget::kWindow);
    EXPECT_EQ(log.count("were left out"), 2U);
    EXPECT_TRUE(log.contains("the lines of 6 more connections from 10.0.0.6 "));
    EXPECT_TRUE(log.contains("the lines of 1 more connections from other addresses"));

    const auto next = start + Budget::kWindow + 1s;
    for (int connection = 0; connection <= kLogged; ++connection) {
        EXPECT_EQ(budget.admit("10.0.0.6", ConnectionArrival::taken, next).logged, connection < kLogged);
    }
    budget.giveBack("10.0.0.6", stale);  // counted in the window that is over
    budget.endWindowIfOver(next + Budget::kWindow);
    EXPECT_EQ(log.count("were left out"), 3U);
    EXPECT_TRUE(log.contains("the lines of 1 more connections from 10.0.0.6 "));
}

}  // namespace
}  // namespace brisel::device
