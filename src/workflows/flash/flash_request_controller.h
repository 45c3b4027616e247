// The controller of "flashRequest": a model library downloaded from the cloud and flashed onto the
// board on its USB port with the board's tool.
#pragma once

#include <memory>

#include <string>
#include <string_view>
#include "common/device_kind.h"

#include "frame/websocket.h"
#include "workflows/flash/flash_messages.h"
#include "workflows/workflow_route.h"

namespace brisel::workflows {

// A workflow controller (workflows/workflow_route.h).
class FlashRequestController {
  public:
    FlashRequestController(std::shared_ptr<frame::WebSocket> ws, FlashRequest data);

    static constexpr std::string_view kWorkflowLabel = "com.velko.brisel_core.FlashWorkflow";

    // Logs "Flash request received". Websocket thread.
    bool receive();
    // "ERROR" with the run id and `message`; the cloud in force stays. Any thread.
    void refuse(const std::string& message) const;
    // Websocket thread: sets the request's cloud, sends "START" and starts the flash workflow in
    // `place` (board kind, download, library.bin, tool, "COMPLETE" or one "ERROR").
    void start(WorkflowPlace place);

    // On the workflow thread, once the board kind is known. Public for the workflow only.
    static void setupFlash(frame::WebSocket& ws, const FlashRequest& flashRequest,
                           common::DeviceKind deviceKind);

  private:
    std::shared_ptr<frame::WebSocket> ws;
    FlashRequest flashRequest;
};

}  // namespace brisel::workflows
