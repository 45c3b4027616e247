// The route of a long request: its work runs on a workflow thread, and a place among the running
// workflows is taken for it before its work begins; when none is free, the request gets its feature's
// busy reply, naming the bound met, instead. A request of such a route that ends without waiting on a
// board, a tool or the cloud is served as a short request, charged to no place.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frame/brisel_action.h"
#include "frame/route_table.h"
#include "frame/websocket.h"
#include "workflows/short_requests.h"
#include "workflows/workflow_threads.h"

namespace brisel::workflows {

// A place among the running workflows, taken for one request, with the busy reply of its feature.
// Move-only; dropped unused, it frees the place.
class WorkflowPlace {
  public:
    WorkflowPlace(WorkflowReservation reservation, std::function<void(const std::string& message)> refuse);

    // Runs `work` on a workflow thread of its own (WorkflowThreads::start). When the system gives no
    // thread, the place is freed, `work` is dropped and the feature's busy reply is sent with the
    // service's busy text. Any thread.
    void start(std::function<void()> work) &&;

  private:
    WorkflowReservation reservation;
    std::function<void(const std::string& message)> refuse;
};

// What the controller of a long request provides; its feature says its busy reply here, once:
// - `kWorkflowLabel`: the label of its workflow thread;
// - `receive()`: on the websocket thread, before a place is taken: logs the request's arrival and
//   does what is done whether or not a place is free; false when the request has been answered;
// - `refuse(message)`: the one reply when no place is free (`message` is busyMessage() of the bound
//   met), in the feature's own reply form; any thread;
// - `start(place)`: with the place taken for it, on the websocket thread (on a global queue's thread
//   after a declined answerAtOnce()): begins the work with `place.start(...)`, or drops the place
//   when the request ends before its work.
template <class Controller>
concept WorkflowController = requires(Controller controller, const Controller& constant,
                                      WorkflowPlace place) {
    { Controller::kWorkflowLabel } -> std::convertible_to<std::string_view>;
    { controller.receive() } -> std::same_as<bool>;
    constant.refuse(std::string());
    controller.start(std::move(place));
};

// A controller whose request often ends without waiting on a board, a tool or the cloud also provides
// `answerAtOnce()`: on a thread of the global queues, before any place is taken, it answers such a
// request and returns true; it returns false, having sent and changed nothing, when the request needs
// a place. Such a request is charged to no place (ShortRequests).
template <class Controller>
concept AnswersAtOnce = requires(Controller controller) {
    { controller.answerAtOnce() } -> std::same_as<bool>;
};

// Serves one long request: receive, then take a place, then start the controller with it or send its
// busy reply. A request that may end at once is first tried as a short request; only when it needs a
// place (or when its connection has kMaxShortRequestsPerConnection short requests waiting already) is
// a place taken. Websocket thread.
template <WorkflowController Controller>
class WorkflowRouteAction : public frame::BriselAction {
  public:
    WorkflowRouteAction(std::shared_ptr<frame::WebSocket> connection, std::shared_ptr<Controller> controller)
        : ws(std::move(connection)), served(std::move(controller)) {}

    void respond() override {
        if (!served->receive()) {
            return;
        }
        if constexpr (AnswersAtOnce<Controller>) {
            const bool queued = ShortRequests::shared().run(WorkflowOwner(ws), [ws = ws, served = served] {
                if (!served->answerAtOnce()) {
                    takePlace(ws, served);
                }
            });
            if (queued) {
                return;
            }
        }
        takePlace(ws, served);
    }

  private:
    // Takes a place for `controller`'s workflow and starts it there, or sends its busy reply. Any thread.
    static void takePlace(const std::shared_ptr<frame::WebSocket>& connection,
                          const std::shared_ptr<Controller>& controller) {
        auto reservation = reserveWorkflow(std::string(Controller::kWorkflowLabel), connection);
        if (!reservation) {
            controller->refuse(busyMessage(reservation.error()));
            return;
        }
        controller->start(
            WorkflowPlace(std::move(*reservation),
                          [refused = controller](const std::string& message) { refused->refuse(message); }));
    }

    std::shared_ptr<frame::WebSocket> ws;
    std::shared_ptr<Controller> served;
};

// The route of `Request` whose `Controller` (made from the connection and the request) runs a workflow.
template <class Request, WorkflowController Controller>
frame::Route workflowRoute(std::string_view name) {
    return frame::route<Request>(name,
                                 [](const std::shared_ptr<frame::WebSocket>& connection,
                                    const Request& request) -> std::shared_ptr<frame::BriselAction> {
                                     return std::make_shared<WorkflowRouteAction<Controller>>(
                                         connection, std::make_shared<Controller>(connection, request));
                                 });
}

}  // namespace brisel::workflows
