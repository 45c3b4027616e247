/*
 * Checks ShortRequests with a bound of two per connection. Two blocking jobs fill the first
 * connection's places, a third job is refused and never runs, and a second connection still has
 * room. Releasing the shared future lets the jobs end, one of them by throwing. After that the
 * queue goes idle and the first connection can run again.
 */
#include "workflows/short_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "common/dispatch.h"
#include "frame/websocket.h"

namespace brisel::workflows {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<frame::WebSocket> connection() {
    // Built with null arguments; the case uses it only to give each WorkflowOwner a distinct
    // connection.
    return std::make_shared<frame::WebSocket>(nullptr, "127.0.0.1", frame::PeerAdmission::served, nullptr);
}

// Short requests run on a global queue beside every workflow place; each connection has its own bound
// of short requests waiting or running, freed as they end (also when one throws).
TEST(ShortRequestsTest, EachConnectionRunsItsBoundOfShortRequestsOnTheGlobalQueues) {
    ShortRequests requests(2);
    const auto first = connection();
    const auto second = connection();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<std::string> label;
    std::atomic<int> ended{0};
    ASSERT_TRUE(requests.run(WorkflowOwner(first), [&, released] {
        label.set_value(common::currentQueueLabel());
        released.wait();
        ++ended;
    }));
    // This job holds a place while it blocks, and its throw must still free that place. ended
    // therefore counts only the first job and the second connection's job, 2 in all.
    ASSERT_TRUE(requests.run(WorkflowOwner(first), [&, released] {
        released.wait();
        throw std::runtime_error("board gone");
    }));
    std::atomic<bool> refusedRan{false};
    EXPECT_FALSE(requests.run(WorkflowOwner(first), [&] { refusedRan = true; }));
    EXPECT_TRUE(requests.run(WorkflowOwner(second), [&] { ++ended; })) << "another connection has room";
    EXPECT_EQ(label.get_future().get(), common::globalQueueLabel(common::QualityOfService::utility));
    // Both jobs are still blocked on released, so a short wait must report not idle.
    EXPECT_FALSE(requests.waitUntilIdle(20ms));

    release.set_value();
    ASSERT_TRUE(requests.waitUntilIdle(10s));
    EXPECT_EQ(ended.load(), 2);
    EXPECT_FALSE(refusedRan.load());
    EXPECT_EQ(requests.pending(), 0U);
    EXPECT_TRUE(requests.run(WorkflowOwner(first), [] {})) << "ended requests give their places back";
    EXPECT_TRUE(requests.waitUntilIdle(10s));
}

}  // namespace
}  // namespace brisel::workflows
