// "contaminationThresholdRequest": writes an anomaly model's contamination threshold, as stored in the
// cloud, to the board on the USB port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "cloud/api_client.h"
#include "cloud/response_records.h"
#include "common/device_kind.h"
#include "frame/websocket.h"
#include "workflows/classification/classification_messages.h"
#include "workflows/workflow_route.h"

namespace brisel::workflows {

// A workflow controller (workflows/workflow_route.h).
class ContaminationThresholdRequestController {
  public:
    ContaminationThresholdRequestController(std::shared_ptr<frame::WebSocket> ws,
                                            ContaminationThresholdRequest data);

    static constexpr std::string_view kWorkflowLabel = "com.velko.brisel_core.ContaminationThreshold";

    // Logs the request. Websocket thread.
    bool receive();
    // "ERROR" (the reply carries no message); no run is stopped. Any thread.
    void refuse(const std::string& message) const;
    // Websocket thread, returns at once: sets the stop flag of serial live classification. The
    // workflow in `place` then holds `Classify::wsLock()` for the scaled 1.0 s hand-over, reads the
    // run's board kind and runs `setup`; it answers one "contamination_threshold" reply: "DONE",
    // "ERROR" (no board kind) or "FAILED". The request's host, port and token are not used: the cloud
    // is the one an earlier request set.
    void start(WorkflowPlace place);

    // Writes the model's threshold to the board of `deviceKind` and answers "DONE". Errors (the caller
    // answers "FAILED"): no port for the kind, the port does not open, the threshold read fails, the
    // board did not take the whole command. The board is opened at 115200 baud whatever its kind.
    // Workflow thread.
    tl::expected<void, std::string> setup(common::DeviceKind deviceKind);

    // Reads the model's threshold record from the cloud, blocking until the call ends. Workflow thread.
    static cloud::APIResult<cloud::ContaminationThresholdDBResponse> get(std::int64_t modelId);

  private:
    void reply(ContaminationThresholdResponseStatus status) const;
    // The part of start() that runs on the workflow thread.
    void run();

    std::shared_ptr<frame::WebSocket> ws;
    ContaminationThresholdRequest contaminationThresholdRequest;
};

}  // namespace brisel::workflows
