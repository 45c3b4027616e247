/*
 * Handles a WiFi configuration flash request by handing the request's host, scheme, port, token
 * and run id to the shared WiFi flash response. Its callback always flashes the library and
 * replies COMPLETE when that succeeds.
 */
#include "workflows/flash/flash_wifi_config_request_controller.h"

#include <utility>

#include "workflows/flash/flash_reply.h"
#include "workflows/flash/wifi_flash.h"

namespace brisel::workflows {

FlashWifiConfigRequestController::FlashWifiConfigRequestController(
    std::shared_ptr<frame::WebSocket> connection, FlashWifiConfigRequest data)
    : ws(std::move(connection)), flashWifiConfigRequest(std::move(data)) {}

bool FlashWifiConfigRequestController::receive() {
    wifiFlashReceived();
    return true;
}

void FlashWifiConfigRequestController::refuse(const std::string& message) const {
    sendFlashError(*ws, flashWifiConfigRequest.runID, message);
}

void FlashWifiConfigRequestController::start(WorkflowPlace place) {
    const auto& request = flashWifiConfigRequest;
    // The board kind passed to the callback is not used; when wifiFlash returns false, no COMPLETE
    // is sent from here.
    wifiFlashResponse(
        ws, {request.host, request.scheme, request.port, request.authToken, request.runID},
        [ws = ws, request](common::DeviceKind) {
            if (wifiFlash(*ws, request.runID, request.libname)) {
                sendFlashReply(*ws, BriselFlashResponseStatus::complete);
            }
        },
        std::move(place));
}

}  // namespace brisel::workflows
