/*
 * Calls WorkflowRouteAction::respond with a RecordingController that records what the route asks
 * of it: receipt, refusal, and a start on a workflow place. The cases cover a free place, a pool
 * of WorkflowThreads that is full, and a request answered on receipt. Calls collects the counts
 * and the refusal messages, written from whichever thread the route uses.
 */
#include "workflows/workflow_route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/dispatch.h"

namespace brisel::workflows {
namespace {

using namespace std::chrono_literals;

// What the route asked of its controller.
struct Calls {
    std::atomic<int> received{0};
    std::atomic<int> started{0};
    std::atomic<bool> workRan{false};
    std::string workLabel;  // written by the work before workRan
    std::mutex lock;
    std::vector<std::string> refusals;  // guarded by lock
};

class RecordingController {
  public:
    static constexpr std::string_view kWorkflowLabel = "com.velko.brisel_core.RouteTest";

    RecordingController(Calls& calls_, bool answersOnReceipt_)
        : calls(calls_), answersOnReceipt(answersOnReceipt_) {}

    bool receive() {
        ++calls.received;
        // Returning false tells the route the request was answered on receipt, so the route
        // reserves and starts no place.
        return !answersOnReceipt;
    }
    void refuse(const std::string& message) const {
        std::lock_guard guard(calls.lock);
        calls.refusals.push_back(message);
    }
    void start(WorkflowPlace place) {
        ++calls.started;
        // The place is moved into start, so the reservation passes to the work that runs on it.
        std::move(place).start([&recorded = calls] {
            recorded.workLabel = common::currentQueueLabel();
            recorded.workRan = true;
        });
    }

  private:
    Calls& calls;
    bool answersOnReceipt;
};

void serve(Calls& calls, bool answersOnReceipt = false) {
    WorkflowRouteAction<RecordingController>(nullptr,
                                             std::make_shared<RecordingController>(calls, answersOnReceipt))
        .respond();
}

TEST(WorkflowRouteTest, AFreePlaceIsHandedToTheControllerWhoseWorkRunsOnItsLabelledThread) {
    Calls calls;
    serve(calls);
    // The work runs on another thread. Waiting for the pool to go idle makes its writes to calls
    // visible before the checks.
    ASSERT_TRUE(WorkflowThreads::shared().waitUntilIdle(10s));
    EXPECT_EQ(calls.received.load(), 1);
    EXPECT_EQ(calls.started.load(), 1);
    EXPECT_TRUE(calls.workRan.load());
    EXPECT_EQ(calls.workLabel, RecordingController::kWorkflowLabel);
    EXPECT_TRUE(calls.refusals.empty());
}

TEST(WorkflowRouteTest, WhenEveryPlaceIsTakenTheFeaturesBusyReplyIsSentOnceAndNothingStarts) {
    std::vector<WorkflowReservation> taken;
    // Reserves until the pool refuses, so all kMaxRunningWorkflows places are held while serve
    // runs.
    while (auto place = WorkflowThreads::shared().reserve("holder")) {
        taken.push_back(std::move(*place));
    }
    Calls calls;
    serve(calls);
    EXPECT_EQ(calls.received.load(), 1);
    EXPECT_EQ(calls.started.load(), 0);
    // Exactly one refusal is sent, and it carries the serviceBusy message.
    EXPECT_EQ(calls.refusals, std::vector<std::string>{busyMessage(WorkflowRefusal::serviceBusy)});
    EXPECT_EQ(taken.size(), kMaxRunningWorkflows);
}

TEST(WorkflowRouteTest, ARequestAnsweredOnReceiptTakesNoPlace) {
    Calls calls;
    serve(calls, true);
    EXPECT_EQ(calls.received.load(), 1);
    EXPECT_EQ(calls.started.load(), 0);
    EXPECT_TRUE(calls.refusals.empty());
    // Nothing was reserved, so no workflow is running.
    EXPECT_EQ(WorkflowThreads::shared().running(), 0U);
}

}  // namespace
}  // namespace brisel::workflows
