// The device check: is a board of a kind reachable over WiFi, over USB, or over USB in its bootloader?
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/device_kind.h"
#include "frame/websocket.h"
#include "workflows/checks/checks_messages.h"
#include "workflows/workflow_route.h"

namespace brisel::workflows {

// A workflow controller (workflows/workflow_route.h).
class CheckDeviceConnectionRequestController {
  public:
    CheckDeviceConnectionRequestController(std::shared_ptr<frame::WebSocket> ws,
                                           CheckDeviceConnectionRequest request);

    static constexpr std::string_view kWorkflowLabel = "com.velko.brisel_core.CheckDeviceConnection";

    // Logs "WIFI: check device connection request received". Websocket thread.
    bool receive();
    // "check_device_connection" "ERROR" with {"message": `message`}. Any thread.
    void refuse(const std::string& message) const;
    // Answers one "check_device_connection" reply with checkDeviceConnection(). The port search runs
    // in `place`, since finding a HALDEN_FLAMENCO port blocks for its settle wait; the websocket thread
    // never waits for it.
    void start(WorkflowPlace place);

    // {"wifi": "true"/"false", "usb": "true"/"false"} and, only when no port with the kind's own ids
    // is found but one with its bootloader ids is, "usb_bootloader": "true". "wifi" is "true" whenever
    // the WiFi server holds a connection that has shown its mode (a board), whatever the kind: what
    // the browser's presence notices tell. May block for the scaled HALDEN_FLAMENCO settle wait. Any
    // thread but the websocket thread.
    static std::map<std::string, std::string> checkDeviceConnection(common::DeviceKind deviceKind);

  private:
    std::shared_ptr<frame::WebSocket> ws;
    CheckDeviceConnectionRequest checkDeviceConnectionRequest;
};

}  // namespace brisel::workflows
