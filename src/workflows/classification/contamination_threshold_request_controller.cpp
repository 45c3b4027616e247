/*
 * Carries out a contamination threshold request. start stops serial live classification and hands
 * a shared copy of the controller to a workflow thread. There, run holds the classification lock
 * through a scaled hand-over wait so that a running serial run can end and free the port. It then
 * asks the cloud for the run's board kind and calls setup, which finds the board's application
 * port, reads the model's threshold record and writes the threshold to the board. Replies go out
 * on the request's websocket through reply.
 */
#include "workflows/classification/contamination_threshold_request_controller.h"

#include <mutex>
#include <thread>
#include <utility>

#include "cloud/endpoints.h"
#include "cloud/services.h"
#include "common/logger.h"
#include "common/time_scale.h"
#include "device/boards/brisel_device.h"
#include "device/samples/port_error.h"
#include "device/serial/usb_discovery.h"
#include "frame/replies.h"
#include "workflows/await_result.h"
#include "workflows/classification/classify.h"
#include "workflows/run_device_kind.h"
#include "workflows/workflow_route.h"

namespace brisel::workflows {
namespace {

using common::logger;

// How long a running serial live classification is given to end and free the port.
constexpr std::chrono::milliseconds kHandOverWait{1000};

// The second field of the port error is left empty, so the text depends on the kind alone.
std::string portFailure(device::PortError::Kind kind) {
    return device::toString(device::PortError{kind, {}});
}

}  // namespace

ContaminationThresholdRequestController::ContaminationThresholdRequestController(
    std::shared_ptr<frame::WebSocket> ws_, ContaminationThresholdRequest data)
    : ws(std::move(ws_)), contaminationThresholdRequest(std::move(data)) {}

bool ContaminationThresholdRequestController::receive() {
    logger().info("Contamination threshold request received");
    return true;
}

void ContaminationThresholdRequestController::refuse(const std::string& /*message*/) const {
    reply(ContaminationThresholdResponseStatus::error);
}

void ContaminationThresholdRequestController::start(WorkflowPlace place) {
    // Set before the workflow is queued, so a serial classification holding the port is already
    // ending while the hand-over wait runs.
    Classify::wsClosed.stopRuns();
    // The task owns its own copy of the controller, so run() does not use `*this` after start
    // returns.
    std::move(place).start(
        [self = std::make_shared<ContaminationThresholdRequestController>(*this)] { self->run(); });
}

void ContaminationThresholdRequestController::run() {
    {
        // The lock is held for the whole wait. If it is already held, this run first waits for it
        // and then still sleeps the full scaled time.
        std::lock_guard handOver(Classify::wsLock());
        std::this_thread::sleep_for(common::scaled(kHandOverWait));
    }
    const std::int64_t runId = contaminationThresholdRequest.runID;
    auto answer = getRunDeviceKind(runId, ws, "the contamination threshold request");
    // An empty answer ends the run without any reply from this controller.
    if (!answer) {
        return;
    }
    auto& kind = *answer;
    if (!kind) {
        logger().error("Failed to get device kind for run " + std::to_string(runId) + " due to error " +
                       cloud::describe(kind.error()));
        reply(ContaminationThresholdResponseStatus::error);
        return;
    }
    logger().info("Got device kind " + std::string(common::rawValue(*kind)) + " for run " +
                  std::to_string(runId));
    // setup answers "DONE" itself on success, so only its failure needs a reply here.
    auto written = setup(*kind);
    if (!written) {
        logger().error("Failed to get set contamination threshold due to error " + written.error());
        reply(ContaminationThresholdResponseStatus::failed);
    }
}

tl::expected<void, std::string> ContaminationThresholdRequestController::setup(
    common::DeviceKind deviceKind) {
    // Waits up to the scaled settle time for the board's application-mode port to appear.
    auto port = device::USBManager::findPort(deviceKind, device::PortMode::application,
                                             common::scaled(device::USBManager::kFlamencoSettleWait));
    if (!port) {
        return tl::unexpected(portFailure(device::PortError::Kind::deviceNotConnected));
    }
    // The threshold command is understood at 115200 baud whatever the board's kind.
    device::BriselDevice board(std::move(*port), std::nullopt, std::nullopt,
                               common::DeviceKind::SENSOR_TILE_BOX, std::nullopt, -1);
    if (!board.open()) {
        return tl::unexpected(portFailure(device::PortError::Kind::failedToOpen));
    }
    // Read only after the board has opened, so a missing or unopenable board never causes a cloud
    // call.
    auto threshold = get(contaminationThresholdRequest.modelID);
    if (!threshold) {
        return tl::unexpected(cloud::describe(threshold.error()));
    }
    // A record with no threshold writes nothing and still ends with "DONE".
    if (threshold->contaminationThreshold &&
        !board.setContaminationThreshold(*threshold->contaminationThreshold)) {
        return tl::unexpected(portFailure(device::PortError::Kind::failedToWrite));
    }
    board.close();
    reply(ContaminationThresholdResponseStatus::done);
    return {};
}

cloud::APIResult<cloud::ContaminationThresholdDBResponse> ContaminationThresholdRequestController::get(
    std::int64_t modelId) {
    // awaitResult turns the service's completion callback into a blocking call that returns the
    // callback's result.
    return awaitResult<cloud::ContaminationThresholdDBResponse>([&](auto done) {
        cloud::ModelService::shared().get<cloud::ContaminationThresholdDBResponse>(
            cloud::ModelEndpoint::getContaminationThreshold(modelId).request(), std::move(done));
    });
}

void ContaminationThresholdRequestController::reply(ContaminationThresholdResponseStatus status) const {
    ContaminationThresholdResponse response;
    response.status = status;
    ws->write(frame::featureReply(response));
}

}  // namespace brisel::workflows
