/*
 * Tests two pieces: WorkflowThreads, which runs each started workflow on its own thread under its
 * name as the queue label, and the process-wide time scale. WorkflowThreads caps how many
 * workflows run or are reserved at once, and can also cap the share of one connection owner. A
 * reservation holds a place until it is started or dropped. waitUntilIdle reports whether every
 * workflow has ended within the wait. The time-scale test parses and sets the factor that scaled()
 * applies to waits.
 */
#include "workflows/workflow_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "common/dispatch.h"
#include "common/time_scale.h"
#include "frame/websocket.h"

namespace brisel::workflows {
namespace {

using namespace std::chrono_literals;

TEST(WorkflowThreadsTest, WorkflowsRunOnTheirOwnLabelledThreadsAndIdleIsSeen) {
    WorkflowThreads threads;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<std::string> label;
    // The workflow blocks on a shared future, so it is still running when idle is checked; it
    // reports the queue label it sees from inside its own thread.
    ASSERT_EQ(threads.start("com.velko.brisel_core.FlashWorkflow",
                            [&, released] {
                                label.set_value(common::currentQueueLabel());
                                released.wait();
                            }),
              WorkflowStart::started);
    std::atomic<int> quick{0};
    ASSERT_EQ(threads.start("quick", [&] { ++quick; }), WorkflowStart::started);
    EXPECT_EQ(label.get_future().get(), "com.velko.brisel_core.FlashWorkflow");
    // A short wait must fail because the blocked workflow still runs.
    EXPECT_FALSE(threads.waitUntilIdle(20ms));
    // At least one, not exactly two, because the quick workflow may already have ended.
    EXPECT_GE(threads.running(), 1U);
    release.set_value();
    EXPECT_TRUE(threads.waitUntilIdle(10s));
    EXPECT_EQ(threads.running(), 0U);
    EXPECT_EQ(quick.load(), 1);
}

TEST(WorkflowThreadsTest, AnEscapingExceptionEndsOnlyItsWorkflow) {
    WorkflowThreads threads;
    // The exception must end only this workflow and give its place back; the later start and idle
    // wait show the threads still serve new work.
    ASSERT_EQ(threads.start("throws", [] { throw std::runtime_error("board gone"); }),
              WorkflowStart::started);
    EXPECT_TRUE(threads.waitUntilIdle(10s));
    std::atomic<bool> ran{false};
    ASSERT_EQ(threads.start("after", [&] { ran = true; }), WorkflowStart::started);
    EXPECT_TRUE(threads.waitUntilIdle(10s));
    EXPECT_TRUE(ran);
}

TEST(WorkflowThreadsTest, WorkBeyondTheBoundIsRefusedAndRunningWorkIsLeftAlone) {
    // A bound of 2: the running first workflow plus one reservation fill it.
    WorkflowThreads threads(2);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> ended{0};
    auto blocking = [&, released] {
        released.wait();
        ++ended;
    };
    ASSERT_EQ(threads.start("first", blocking), WorkflowStart::started);
    {
        auto held = threads.reserve("second");
        ASSERT_TRUE(held);
        // One running plus one reserved already reach the bound of 2.
        EXPECT_FALSE(threads.reserve("third")) << "a reservation takes a place";
    }
    ASSERT_EQ(threads.start("second", blocking), WorkflowStart::started) << "a dropped reservation frees it";

    std::atomic<bool> refusedRan{false};
    // A busy refusal never runs the function, which the final check on refusedRan confirms.
    EXPECT_EQ(threads.start("over the bound", [&] { refusedRan = true; }), WorkflowStart::busy);
    EXPECT_FALSE(threads.reserve("over the bound"));
    EXPECT_EQ(threads.running(), 2U);
    EXPECT_EQ(ended.load(), 0) << "a refusal disturbed running work";

    release.set_value();
    ASSERT_TRUE(threads.waitUntilIdle(10s));
    EXPECT_EQ(ended.load(), 2);
    EXPECT_FALSE(refusedRan.load());
    ASSERT_EQ(threads.start("after", [] {}), WorkflowStart::started);
    EXPECT_TRUE(threads.waitUntilIdle(10s));
}

TEST(WorkflowThreadsTest, AConnectionPastItsShareIsRefusedWhileAnotherConnectionStillGetsAPlace) {
    // A bound of 3 over all connections, and a share of 2 for each connection.
    WorkflowThreads threads(3, 2);
    const auto connection = [] {
        return std::make_shared<frame::WebSocket>(nullptr, "127.0.0.1", frame::PeerAdmission::served,
                                                  nullptr);
    };
    const WorkflowOwner first(connection());
    const WorkflowOwner second(connection());
    std::promise<void> release;
    auto running = threads.reserve("running", first);
    ASSERT_TRUE(running);
    ASSERT_EQ(
        threads.start(std::move(*running), [released = release.get_future().share()] { released.wait(); }),
        WorkflowStart::started);
    auto reserved = threads.reserve("reserved", first);
    ASSERT_TRUE(reserved);
    // The first connection holds one running and one reserved place, which is its whole share of
    // 2.
    EXPECT_EQ(threads.reserve("past the share", first).error(), WorkflowRefusal::connectionShareUsed);
    auto other = threads.reserve("other", second);
    ASSERT_TRUE(other) << "another connection has room";
    // Two places for the first connection plus one for the second reach the bound of 3.
    EXPECT_EQ(threads.reserve("past the bound", second).error(), WorkflowRefusal::serviceBusy)
        << "the bound holds over the shares";
    // When both limits are reached, the refusal reports the connection share rather than the
    // bound.
    EXPECT_EQ(threads.reserve("past both", first).error(), WorkflowRefusal::connectionShareUsed)
        << "the share is named first";

    { [[maybe_unused]] const auto dropped = std::move(*reserved); }
    EXPECT_TRUE(threads.reserve("again", first)) << "a dropped reservation gives its place back";
    { [[maybe_unused]] const auto dropped = std::move(*other); }
    release.set_value();
    ASSERT_TRUE(threads.waitUntilIdle(10s));
    auto afterEnd = threads.reserve("after the end", first);
    // With the running workflow ended and every reservation dropped, the first connection again
    // gets both places of its share.
    EXPECT_TRUE(afterEnd && threads.reserve("after the end too", first))
        << "an ended workflow gives its place back";
}

TEST(TimeScaleTest, OnlyFractionsUpToOneAreTakenAndWaitsNeverVanish) {
    EXPECT_EQ(common::parseTimeScale("0.02"), 0.02);
    EXPECT_EQ(common::parseTimeScale("1"), 1.0);
    // Refused inputs: empty, zero, negative, above one, non-finite, trailing text and leading
    // space.
    for (const char* refused : {"", "0", "-0.5", "1.5", "nan", "inf", "0.1x", " 0.1"}) {
        EXPECT_FALSE(common::parseTimeScale(refused)) << refused;
    }
    ASSERT_TRUE(common::setTimeScale(0.001));
    EXPECT_EQ(common::scaled(30s), 30ms);
    // 100 ms times 0.001 is 0.1 ms, yet the result is 1 ms, so a scaled wait never drops to zero.
    EXPECT_EQ(common::scaled(100ms), 1ms);
    EXPECT_FALSE(common::setTimeScale(0.0));
    // The refused set leaves the earlier scale in force.
    EXPECT_EQ(common::timeScale(), 0.001);
    // The scale is process-wide, so it is set back to 1 before the test ends.
    ASSERT_TRUE(common::setTimeScale(1.0));
    EXPECT_EQ(common::scaled(5s), 5000ms);
}

}  // namespace
}  // namespace brisel::workflows
