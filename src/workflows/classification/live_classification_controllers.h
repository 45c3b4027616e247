// The controllers of live classification: start over serial, start over WiFi, and stop (both).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "frame/brisel_action.h"
#include "frame/websocket.h"
#include "workflows/classification/classification_messages.h"
#include "workflows/workflow_route.h"

namespace brisel::workflows {

// "liveClassificationStartRequest"; a workflow controller (workflows/workflow_route.h).
class LiveClassificationStartRequestController {
  public:
    LiveClassificationStartRequestController(std::shared_ptr<frame::WebSocket> ws,
                                             LiveClassificationStartRequest data);

    static constexpr std::string_view kWorkflowLabel = "com.velko.brisel_core.Classify";

    // Websocket thread: logs the request and makes its cloud the one in force.
    bool receive();
    // "classify" ERROR with `message`; no run begins. Any thread.
    void refuse(const std::string& message) const;
    // Websocket thread, returns at once: starts Classify::classify in `place` with "run_id",
    // "model_id", "threshold_value" (0.5 when absent) and "latency_exists".
    void start(WorkflowPlace place);

  private:
    std::shared_ptr<frame::WebSocket> ws;
    LiveClassificationStartRequest liveClassificationStartRequest;
};

// "liveClassificationStopRequest".
class LiveClassificationStopRequestController : public frame::BriselAction {
  public:
    LiveClassificationStopRequestController(std::shared_ptr<frame::WebSocket> ws,
                                            LiveClassificationStopRequest data);
    // Websocket thread: sets the stop flags of serial and WiFi live classification; no reply (each run
    // answers its own last reply).
    void respond() override;

  private:
    std::shared_ptr<frame::WebSocket> ws;
    LiveClassificationStopRequest liveClassificationStopRequest;
};

// "liveClassificationWifiStartRequest"; a workflow controller (workflows/workflow_route.h).
class LiveClassificationWifiStartRequestController {
  public:
    LiveClassificationWifiStartRequestController(std::shared_ptr<frame::WebSocket> ws,
                                                 LiveClassificationWifiStartRequest data);

    static constexpr std::string_view kWorkflowLabel = "com.velko.brisel_core.ClassifyWifi";

    // Websocket thread: logs the request and makes its cloud the one in force; a WiFi board connected
    // in another mode than classification is refused with a "classify_wifi" ERROR and no cloud call
    // (false).
    bool receive();
    // "classify" ERROR with `message`; no run begins. Any thread.
    void refuse(const std::string& message) const;
    // Websocket thread, returns at once: starts ClassifyWifi::classify in `place` with "run_id".
    void start(WorkflowPlace place);

  private:
    std::shared_ptr<frame::WebSocket> ws;
    LiveClassificationWifiStartRequest liveClassificationWifiStartRequest;
};

}  // namespace brisel::workflows
