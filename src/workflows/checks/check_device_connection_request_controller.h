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
    // Answers one "check_device_connection" reply with checkDeviceConnection() and returns true for
    // every kind but HALDEN_FLAMENCO, whose port search blocks for its settle wait: false for that
    // kind, with nothing sent. A thread of the global queues.
    bool answerAtOnce() const;
    // The same reply for a HALDEN_FLAMENCO board, its port search run in `place`; the websocket thread
    // never waits for it. Any thread.
    void start(WorkflowPlace place);

    // {"wifi": "true"/"false", "usb": "true"/"false"} and, only when no port with the kind's own ids
    // is found but one with its bootloader ids is, "usb_bootloader": "true". "wifi" is "true" whenever
    // the WiFi server holds a connection that has shown its mode (a board), whatever the kind: what
    // the browser's presence notices tell. May block for the scaled HALDEN_FLAMENCO settle wait. Any
    // thread but the websocket thread.
    static std::map<std::string, std::string> checkDeviceConnection(common::DeviceKind deviceKind);

  private:
    // Writes the reply for `deviceKind` to `connection`. Any thread but the websocket thread.
    static void answer(frame::WebSocket& connection, common::DeviceKind deviceKind);

    std::shared_ptr<frame::WebSocket> ws;
    CheckDeviceConnectionRequest checkDeviceConnectionRequest;
};

}  // namespace brisel::workflows
