/*
 * Controllers of live classification. The serial start puts the request's cloud in force and
 * passes the run, model, threshold and latency flag to Classify::classify. The WiFi start also
 * checks the WiFi server's connection in receive before handing only the run id to
 * ClassifyWifi::classify. The stop controller sets the stop signals of both kinds of run. Refusals
 * send a "classify" failure through sendClassificationFailure.
 */
#include "workflows/classification/live_classification_controllers.h"

#include <utility>

#include "common/logger.h"
#include "device/wifi/wifi_mode.h"
#include "device/wifi/wifi_server.h"
#include "frame/replies.h"
#include "workflows/classification/classification_messages.h"
#include "workflows/classification/classification_replies.h"
#include "workflows/classification/classify.h"
#include "workflows/classification/classify_wifi.h"
#include "workflows/cloud_access.h"

namespace brisel::workflows {
namespace {

using common::logger;

// The threshold written to a HALDEN board when the request carries none.
constexpr double kDefaultThreshold = 0.5;

}  // namespace

LiveClassificationStartRequestController::LiveClassificationStartRequestController(
    std::shared_ptr<frame::WebSocket> ws_, LiveClassificationStartRequest data)
    : ws(std::move(ws_)), liveClassificationStartRequest(std::move(data)) {}

bool LiveClassificationStartRequestController::receive() {
    logger().info("Live classification request received");
    useCloudOfRequest(liveClassificationStartRequest);
    return true;
}

void LiveClassificationStartRequestController::refuse(const std::string& message) const {
    sendClassificationFailure(*ws, message);
}

void LiveClassificationStartRequestController::start(WorkflowPlace place) {
    const auto& request = liveClassificationStartRequest;
    // A request without "threshold_value" runs with 0.5. For example, an absent value gives 0.5,
    // while 0.8 stays 0.8.
    Classify::classify(request.runID, request.modelID, ws, request.thresholdValue.value_or(kDefaultThreshold),
                       request.latencyExists, std::move(place));
}

LiveClassificationStopRequestController::LiveClassificationStopRequestController(
    std::shared_ptr<frame::WebSocket> ws_, LiveClassificationStopRequest data)
    : ws(std::move(ws_)), liveClassificationStopRequest(data) {}

void LiveClassificationStopRequestController::respond() {
    logger().info("Live classification stop request received");
    // The stop request names no run or transport, so both signals are set and every run of either
    // kind begun before now ends.
    Classify::wsClosed.stopRuns();
    ClassifyWifi::wsClosed.stopRuns();
}

LiveClassificationWifiStartRequestController::LiveClassificationWifiStartRequestController(
    std::shared_ptr<frame::WebSocket> ws_, LiveClassificationWifiStartRequest data)
    : ws(std::move(ws_)), liveClassificationWifiStartRequest(std::move(data)) {}

bool LiveClassificationWifiStartRequestController::receive() {
    logger().info("WIFI: Live classification request received");
    const auto& request = liveClassificationWifiStartRequest;
    useCloudOfRequest(request);
    // With no connection at all, the check passes. ClassifyWifi::classify then answers "Wifi
    // connection not available".
    const auto connection = device::wifiConnection();
    if (connection && connection->modeDetected() != device::WifiMode::classify) {
        BriselClassificationWifiResponse refusal;
        refusal.status = BriselClassificationWifiResponseStatus::error;
        refusal.data = BriselClassificationWifiResponseError{
            "Classification library not detected, please flash model again."};
        ws->write(frame::featureReply(refusal));
        // Returning false comes after this controller has already written its own "classify_wifi"
        // ERROR, so no run begins.
        return false;
    }
    return true;
}

void LiveClassificationWifiStartRequestController::refuse(const std::string& message) const {
    sendClassificationFailure(*ws, message);
}

void LiveClassificationWifiStartRequestController::start(WorkflowPlace place) {
    ClassifyWifi::classify(liveClassificationWifiStartRequest.runID, ws, std::move(place));
}

}  // namespace brisel::workflows
