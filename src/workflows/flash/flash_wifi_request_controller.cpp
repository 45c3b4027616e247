/*
 * Adapts a WiFi flash request to the workflow route. receive only logs and always lets the request
 * go on, and refuse sends a flash error under the run id. start passes the request's cloud target
 * to wifiFlashResponse with a callback that runs once the board kind is known.
 */
#include "workflows/flash/flash_wifi_request_controller.h"

#include <utility>

#include "workflows/flash/flash_reply.h"
#include "workflows/flash/wifi_flash.h"

namespace brisel::workflows {

FlashWifiRequestController::FlashWifiRequestController(std::shared_ptr<frame::WebSocket> connection,
                                                       FlashWifiRequest data)
    : ws(std::move(connection)), flashWifiRequest(std::move(data)) {}

bool FlashWifiRequestController::receive() {
    wifiFlashReceived();
    return true;
}

void FlashWifiRequestController::refuse(const std::string& message) const {
    sendFlashError(*ws, flashWifiRequest.runID, message);
}

void FlashWifiRequestController::start(WorkflowPlace place) {
    const auto& request = flashWifiRequest;
    wifiFlashResponse(
        ws, {request.host, request.scheme, request.port, request.authToken, request.runID},
        [ws = ws, request](common::DeviceKind) {
            if (request.skipFlash.value_or(false)) {
                sendFlashReply(*ws, BriselFlashResponseStatus::complete);
                return;
            }
            // On failure wifiFlash has already sent the error, so nothing more is sent.
            if (wifiFlash(*ws, request.runID, request.libname)) {
                sendFlashReply(*ws, BriselFlashResponseStatus::complete);
            }
        },
        std::move(place));
}

}  // namespace brisel::workflows
