#include "workflows/collection/start_data_collection_request_controller.h"

#include <utility>

#include "common/logger.h"
#include "workflows/cloud_access.h"
#include "workflows/collection/collection_reporter.h"
#include "workflows/collection/device_data_collection.h"

namespace brisel::workflows {

StartDataCollectionRequestController::StartDataCollectionRequestController(
    std::shared_ptr<frame::WebSocket> connection, StartDataCollectionRequest data)
    : ws(std::move(connection)), startDataCollectionRequest(std::move(data)) {}

bool StartDataCollectionRequestController::receive() {
    common::logger().info("Start data collection request received");
    return true;
}

void StartDataCollectionRequestController::refuse(const std::string& message) const {
    const auto& request = startDataCollectionRequest;
    CollectionReporter(ws, request.projectID, request.dataCollectionType)
        .send(BriselDataCollectionResponseStatus::error, message);
}

void StartDataCollectionRequestController::start(WorkflowPlace place) {
    const auto& request = startDataCollectionRequest;
    useCloudOfRequest(request);
    std::move(place).start(
        [ws = ws, request] { DeviceDataCollection::initialize(ws, request, request.dataCollectionType); });
}

}  // namespace brisel::workflows
