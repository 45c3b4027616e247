// The controller of "flashWifiRequest": a model library flashed onto the board on the WiFi connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "frame/websocket.h"
#include "workflows/flash/flash_messages.h"
#include "workflows/flash/wifi_flash.h"
#include "workflows/workflow_route.h"

namespace brisel::workflows {

// A workflow controller (workflows/workflow_route.h).
class FlashWifiRequestController {
  public:
    FlashWifiRequestController(std::shared_ptr<frame::WebSocket> ws, FlashWifiRequest data);

    static constexpr std::string_view kWorkflowLabel = kWifiFlashWorkflowLabel;

    // Logs "WIFI: Flash request received". Websocket thread.
    bool receive();
    // "ERROR" with the run id and `message`; the cloud in force stays. Any thread.
    void refuse(const std::string& message) const;
    // Websocket thread: "START", then in `place` the board kind, "COMPLETE" at once for "skip_flash",
    // otherwise the WiFi flash and "COMPLETE" when it succeeded.
    void start(WorkflowPlace place);

  private:
    std::shared_ptr<frame::WebSocket> ws;
    FlashWifiRequest flashWifiRequest;
};

}  // namespace brisel::workflows
