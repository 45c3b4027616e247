/*
 * Starts a data collection for a browser request: it reserves a workflow place for the connection,
 * makes the request's cloud the one in force, and runs DeviceDataCollection::initialize in that
 * place. A failed reservation or a busy start is reported through the reporter as an error.
 */
#include "workflows/collection/start_data_collection_request_controller.h"

#include <utility>

#include "common/logger.h"
#include "workflows/cloud_access.h"
#include "workflows/collection/collection_reporter.h"
#include "workflows/collection/device_data_collection.h"
#include "workflows/workflow_threads.h"

namespace brisel::workflows {

StartDataCollectionRequestController::StartDataCollectionRequestController(
    std::shared_ptr<frame::WebSocket> connection, frame::StartDataCollectionRequest data)
    : ws(std::move(connection)), startDataCollectionRequest(std::move(data)) {}

void StartDataCollectionRequestController::respond() {
    common::logger().info("Start data collection request received");
    const auto& request = startDataCollectionRequest;
    const CollectionReporter reporter(ws, request.projectID, request.dataCollectionType);
    auto place = reserveWorkflow("com.velko.brisel_core.DataCollection", ws);
    // Without a place the request is refused before the cloud in force changes.
    if (!place) {
        reporter.send(frame::BriselDataCollectionResponseStatus::error, busyMessage());
        return;
    }
    useCloudOfRequest(request);
    // The lambda copies the connection and request so the workflow does not depend on this call;
    // runWorkflow may still report busy after the cloud was already set above.
    const WorkflowStart started = runWorkflow(std::move(*place), [ws = ws, request] {
        DeviceDataCollection::initialize(ws, request, request.dataCollectionType);
    });
    if (started == WorkflowStart::busy) {
        reporter.send(frame::BriselDataCollectionResponseStatus::error, busyMessage());
    }
}

}  // namespace brisel::workflows
