// The controller of "startDataCollection": records a board's samples into a new cloud collection.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "frame/websocket.h"
#include "workflows/collection/collection_messages.h"
#include "workflows/workflow_route.h"

namespace brisel::workflows {

// A workflow controller (workflows/workflow_route.h).
class StartDataCollectionRequestController final {
  public:
    StartDataCollectionRequestController(std::shared_ptr<frame::WebSocket> connection,
                                         StartDataCollectionRequest data);

    static constexpr std::string_view kWorkflowLabel = "com.velko.brisel_core.DataCollection";

    // Logs "Start data collection request received". Websocket thread.
    bool receive();
    // "ERROR" with `message`; nothing changes. Any thread.
    void refuse(const std::string& message) const;
    // Makes the request's cloud the one in force and starts the collection in `place`
    // (DeviceDataCollection::initialize); returns at once. Websocket thread.
    void start(WorkflowPlace place);

  private:
    std::shared_ptr<frame::WebSocket> ws;
    StartDataCollectionRequest startDataCollectionRequest;
};

}  // namespace brisel::workflows
