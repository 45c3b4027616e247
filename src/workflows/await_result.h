// Waiting on the thread of a workflow for the outcome of one REST call.
#pragma once

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/api_client.h"
#include "common/logger.h"
#include "frame/websocket.h"
#include "workflows/connection_close_watch.h"

namespace brisel::workflows {

// Starts a REST call with `start(completion)` and blocks the calling thread until the completion has
// delivered the outcome. The REST client runs every completion exactly once and bounds every call
// (its tries and their idle timeouts), so the wait ends. Never call it on the websocket thread.
//
//   auto kind = awaitResult<cloud::DeviceKindResponse>([&](auto done) {
//       cloud::RunService::shared().get<cloud::DeviceKindResponse>(request, std::move(done));
//   });
template <class Record, class Start>
cloud::APIResult<Record> awaitResult(Start&& start) {
    auto outcome = std::make_shared<std::promise<cloud::APIResult<Record>>>();
    auto future = outcome->get_future();
    std::forward<Start>(start)(
        [outcome](cloud::APIResult<Record> result) { outcome->set_value(std::move(result)); });
    return future.get();
}

// Like `awaitResult`, for the first cloud call of a workflow asked on `connection`: the wait also
// ends when the connection closes before the outcome has come, so that a workflow whose browser is
// gone gives its place back instead of waiting out every try of a cloud that does not answer. Then it
// logs "The browser connection closed before the cloud answered; <workflow> ends" at info and returns
// none. `start(done, stop)` must put `stop` on the request it sends (cloud::withStopToken): it is
// stopped then, so that the call ends at once with no further try and its connection is closed (its
// outcome is dropped). On a connection closed already, no call is started. Never call it on the
// websocket thread.
template <class Record, class Start>
std::optional<cloud::APIResult<Record>> awaitResultWhileConnected(
    const std::shared_ptr<frame::WebSocket>& connection, std::string_view workflow, Start&& start);

namespace detail {

// The outcome of a call or the close of its connection, whichever comes first.
template <class Record>
struct AnswerOrClose {
    std::mutex lock;
    std::condition_variable settled;
    std::optional<cloud::APIResult<Record>> outcome;  // guarded by lock
    bool connectionClosed = false;                    // guarded by lock
};

}  // namespace detail

template <class Record, class Start>
std::optional<cloud::APIResult<Record>> awaitResultWhileConnected(
    const std::shared_ptr<frame::WebSocket>& connection, std::string_view workflow, Start&& start) {
    auto pending = std::make_shared<detail::AnswerOrClose<Record>>();
    std::stop_source cancelCall;
    const ConnectionCloseWatch watch(connection, [pending] {
        {
            std::lock_guard guard(pending->lock);
            pending->connectionClosed = true;
        }
        pending->settled.notify_all();
    });
    bool closedAlready = false;
    {
        std::lock_guard guard(pending->lock);
        closedAlready = pending->connectionClosed;
    }
    if (!closedAlready) {
        std::forward<Start>(start)(
            [pending](cloud::APIResult<Record> result) {
                {
                    std::lock_guard guard(pending->lock);
                    pending->outcome = std::move(result);
                }
                pending->settled.notify_all();
            },
            cancelCall.get_token());
    }
    {
        std::unique_lock guard(pending->lock);
        pending->settled.wait(guard,
                              [&] { return pending->outcome.has_value() || pending->connectionClosed; });
        if (pending->outcome) {
            return std::move(*pending->outcome);
        }
    }
    // Here, not in the close callback: the websocket thread never runs the HTTP session's wakeup.
    cancelCall.request_stop();
    common::logger().info("The browser connection closed before the cloud answered; " +
                          std::string(workflow) + " ends");
    return std::nullopt;
}

}  // namespace brisel::workflows
