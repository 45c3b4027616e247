// The controller of "flashWifiConfigRequest": the WiFi flash without "skip_flash". Complete, but no
// frame reaches it: the route table does not list its request.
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
class FlashWifiConfigRequestController {
  public:
    FlashWifiConfigRequestController(std::shared_ptr<frame::WebSocket> ws, FlashWifiConfigRequest data);

    static constexpr std::string_view kWorkflowLabel = kWifiFlashWorkflowLabel;

    // Logs "WIFI: Flash request received". Websocket thread.
    bool receive();
    // "ERROR" with the run id and `message`; the cloud in force stays. Any thread.
    void refuse(const std::string& message) const;
    // As FlashWifiRequestController::start(), always flashing.
    void start(WorkflowPlace place);

  private:
    std::shared_ptr<frame::WebSocket> ws;
    FlashWifiConfigRequest flashWifiConfigRequest;
};

}  // namespace brisel::workflows
