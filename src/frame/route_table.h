// The route table: the requests the service serves, in order, each with its decoder and the factory of
// its controller.
#pragma once

#include <any>
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "common/json_codec.h"
#include "frame/brisel_action.h"
#include "frame/websocket.h"

namespace brisel::frame {

// A route's request type taken apart, for the checks of a table (its fuzz target): the service itself
// never calls these. Each works on the route's own request type. Pure; any thread.
struct RouteRequestCodec {
    // The request decoded from any message, without the quick look at its required keys that the
    // route's `decode` takes first; an empty value when the message is not this request.
    std::any (*decodeWithoutQuickLook)(const common::Json& json) = nullptr;
    // The text of a request.
    common::JsonResult<std::string> (*encode)(const std::any& request) = nullptr;
    // Whether two requests are the same.
    bool (*same)(const std::any& first, const std::any& second) = nullptr;
};

// One request type of the table.
struct Route {
    // The request decoded from a parsed message, or an empty value when the message is not this
    // request. Pure; any thread.
    using Decoder = std::any (*)(const common::Json& json);
    // The controller of a request that `decode` made, on its connection. Websocket thread.
    using ControllerFactory =
        std::function<std::shared_ptr<BriselAction>(const std::shared_ptr<WebSocket>&, const std::any&)>;

    std::string_view name;  // the request type's name, for log lines
    Decoder decode = nullptr;
    ControllerFactory makeController{};  // empty when no controller serves the request in this build
    // Absent for a request type without equality (the table's own tests have such types).
    const RouteRequestCodec* codec = nullptr;
};

// The controller factory of a route for `Request`.
template <class Request>
using RouteControllerFactory =
    std::function<std::shared_ptr<BriselAction>(const std::shared_ptr<WebSocket>&, const Request&)>;

// The route of `Request` (a record with a key table, see common/json_codec.h) named `name`, served by
// what `factory` makes; without a factory the request decodes but gets no controller.
template <class Request>
Route route(std::string_view name, RouteControllerFactory<Request> factory = {});

// The route whose controller is `Controller`, made from the connection and the request.
template <class Request, class Controller>
Route controllerRoute(std::string_view name);

// A message decoded against the table: the route that took it and its request.
struct RoutedRequest {
    const Route* route = nullptr;  // points into the table that decoded it
    std::any request;              // of the route's request type
};

enum class RouteDecodingError {
    noBytes,      // the frame is not text (not valid UTF-8): answered with "noData"
    unknownType,  // no route decodes the text (also an empty text): answered with "unknownMessageType"
};

// The ordered routes of the service. Filled before the websocket server starts and only read
// afterwards; every member is const and may be called from any thread.
class RouteTable {
  public:
    explicit RouteTable(std::vector<Route> routes);

    // Parses `frame` once and decodes it against the routes in table order; when several decode, the
    // last in the table wins. Pure: no log line, no state; never throws.
    tl::expected<RoutedRequest, RouteDecodingError> decode(std::string_view frame) const;

    // The controller of `request` (decoded by this table) on `connection`, or none when its route has
    // no controller. Pure apart from what the factory does.
    std::shared_ptr<BriselAction> controllerFor(const std::shared_ptr<WebSocket>& connection,
                                                const RoutedRequest& request) const;

    const std::vector<Route>& entries() const { return routes; }

  private:
    std::vector<Route> routes;
};

// The route of the version handshake (`VersionInformation`), the first of every table.
Route handshakeRoute();

namespace detail {

template <class Request>
std::any decodeRequest(const common::Json& json) {
    auto decoded = common::decodeJson<Request>(json);
    if (!decoded) {
        return {};
    }
    return std::any(std::move(*decoded));
}

template <std::equality_comparable Request>
inline constexpr RouteRequestCodec kRouteRequestCodec{
    .decodeWithoutQuickLook = &decodeRequest<Request>,
    .encode =
        [](const std::any& request) {
            return common::encodeJsonText(std::any_cast<const Request&>(request));
        },
    .same =
        [](const std::any& first, const std::any& second) {
            return std::any_cast<const Request&>(first) == std::any_cast<const Request&>(second);
        }};

}  // namespace detail

template <class Request>
Route route(std::string_view name, RouteControllerFactory<Request> factory) {
    Route made{name, [](const common::Json& json) -> std::any {
                   // Most messages lack the request's message key: they are passed over without a
                   // decoding attempt, whose failure would build an error that nobody reads.
                   if (!common::holdsRequiredKeys<Request>(json)) {
                       return {};
                   }
                   return detail::decodeRequest<Request>(json);
               }};
    if constexpr (std::equality_comparable<Request>) {
        made.codec = &detail::kRouteRequestCodec<Request>;
    }
    if (factory) {
        made.makeController = [typed = std::move(factory)](const std::shared_ptr<WebSocket>& connection,
                                                           const std::any& request) {
            return typed(connection, std::any_cast<const Request&>(request));
        };
    }
    return made;
}

template <class Request, class Controller>
Route controllerRoute(std::string_view name) {
    return route<Request>(name, [](const std::shared_ptr<WebSocket>& connection, const Request& request) {
        return std::make_shared<Controller>(connection, request);
    });
}

}  // namespace brisel::frame
