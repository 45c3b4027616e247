/*
 * Answers the device check for one browser request with a map that says whether a board is
 * reachable over WiFi, over USB with its application ids, or over USB with its bootloader ids.
 * answerAtOnce() replies on the calling thread for every kind but HALDEN_FLAMENCO. For that kind
 * it sends nothing, and start() runs the same answer() in the given workflow place. Both paths end
 * in one "done" reply built by checkDeviceConnection().
 */
#include "workflows/checks/check_device_connection_request_controller.h"

#include <utility>

#include "common/logger.h"
#include "common/time_scale.h"
#include "device/serial/usb_discovery.h"
#include "device/wifi/wifi_device.h"
#include "frame/replies.h"
#include "workflows/checks/checks_messages.h"
#include "workflows/workflow_route.h"

namespace brisel::workflows {

CheckDeviceConnectionRequestController::CheckDeviceConnectionRequestController(
    std::shared_ptr<frame::WebSocket> connection, CheckDeviceConnectionRequest request)
    : ws(std::move(connection)), checkDeviceConnectionRequest(std::move(request)) {}

bool CheckDeviceConnectionRequestController::receive() {
    common::logger().info("WIFI: check device connection request received");
    return true;
}

void CheckDeviceConnectionRequestController::refuse(const std::string& message) const {
    // Uses the same command as answer(), but with status error and the text under "message".
    ws->write(frame::BriselResponse<frame::BriselStringResponse>{
        .data = {.command = frame::BriselStringCommand::checkDeviceConnection,
                 .status = frame::BriselStringResponseStatus::error,
                 .data = {{"message", message}}}});
}

bool CheckDeviceConnectionRequestController::answerAtOnce() const {
    if (checkDeviceConnectionRequest.deviceKind == common::DeviceKind::HALDEN_FLAMENCO) {
        return false;
    }
    answer(*ws, checkDeviceConnectionRequest.deviceKind);
    return true;
}

void CheckDeviceConnectionRequestController::start(WorkflowPlace place) {
    // The lambda copies the shared WebSocket pointer and the kind and holds nothing of this
    // controller, so it can still run after the controller is gone.
    std::move(place).start(
        [ws = ws, deviceKind = checkDeviceConnectionRequest.deviceKind] { answer(*ws, deviceKind); });
}

void CheckDeviceConnectionRequestController::answer(frame::WebSocket& connection,
                                                    common::DeviceKind deviceKind) {
    connection.write(frame::BriselResponse<frame::BriselStringResponse>{
        .data = {.command = frame::BriselStringCommand::checkDeviceConnection,
                 .status = frame::BriselStringResponseStatus::done,
                 .data = checkDeviceConnection(deviceKind)}});
}

std::map<std::string, std::string> CheckDeviceConnectionRequestController::checkDeviceConnection(
    common::DeviceKind deviceKind) {
    // Both keys start as "false", so every reply holds them. "usb_bootloader" is added only by the
    // second search: a board seen only in bootloader mode gives {"wifi": "false", "usb": "false",
    // "usb_bootloader": "true"}.
    std::map<std::string, std::string> found{{"wifi", "false"}, {"usb", "false"}};
    if (const device::WifiDevice wifi; wifi.deviceOpen() && wifi.wifiServerConnection()->showsBoard()) {
        found["wifi"] = "true";
    }
    // The same scaled settle wait bounds both port searches.
    const auto settle = common::scaled(device::USBManager::kFlamencoSettleWait);
    if (device::USBManager::findPort(deviceKind, device::PortMode::application, settle)) {
        found["usb"] = "true";
    } else if (device::USBManager::findPort(deviceKind, device::PortMode::bootloader, settle)) {
        found["usb_bootloader"] = "true";
    }
    return found;
}

}  // namespace brisel::workflows
