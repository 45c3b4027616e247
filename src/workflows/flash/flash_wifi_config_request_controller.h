// The controller of "flashWifiConfigRequest": the WiFi flash without "skip_flash". Complete, but no
// frame reaches it: the route table does not list its request.
#pragma once

#include <memory>

#include "frame/brisel_action.h"
#include "frame/websocket.h"
#include "workflows/flash/flash_messages.h"

namespace brisel::workflows {

class FlashWifiConfigRequestController : public frame::BriselAction {
  public:
    FlashWifiConfigRequestController(std::shared_ptr<frame::WebSocket> ws, FlashWifiConfigRequest data);

    // As FlashWifiRequestController::respond(), always flashing.
    void respond() override;

  private:
    std::shared_ptr<frame::WebSocket> ws;
    FlashWifiConfigRequest flashWifiConfigRequest;
};

}  // namespace brisel::workflows
