/*
 * Turns one websocket text frame into a request of the table and makes its controller: the text is
 * checked as UTF-8, parsed once, then offered to each route from the end of the table. The route
 * that takes it is kept as a pointer into `routes`, so the table must outlive each RoutedRequest
 * it returns.
 */
#include "frame/route_table.h"

#include <utility>

#include "common/utf8.h"
#include "frame/requests.h"
#include "frame/version_information_controller.h"

namespace brisel::frame {

RouteTable::RouteTable(std::vector<Route> routes_) : routes(std::move(routes_)) {}

tl::expected<RoutedRequest, RouteDecodingError> RouteTable::decode(std::string_view frame) const {
    // A frame that is not valid UTF-8 is reported as noBytes, which the dispatcher answers with
    // "noData".
    if (!common::isValidUtf8(frame)) {
        return tl::unexpected(RouteDecodingError::noBytes);
    }
    common::JsonResult<common::Json> json = common::parseJson(frame);
    if (!json) {
        return tl::unexpected(RouteDecodingError::unknownType);
    }
    // The last route that decodes wins: the first that decodes from the end is that one.
    for (auto candidate = routes.rbegin(); candidate != routes.rend(); ++candidate) {
        std::any request = candidate->decode(*json);
        if (request.has_value()) {
            return RoutedRequest{&*candidate, std::move(request)};
        }
    }
    return tl::unexpected(RouteDecodingError::unknownType);
}

std::shared_ptr<BriselAction> RouteTable::controllerFor(const std::shared_ptr<WebSocket>& connection,
                                                        const RoutedRequest& request) const {
    // A route made without a factory decodes but yields null here; the dispatcher logs that at
    // error level and sends no reply.
    if (!request.route->makeController) {
        return nullptr;
    }
    return request.route->makeController(connection, request.request);
}

Route handshakeRoute() {
    return controllerRoute<VersionInformation, VersionInformationController>("VersionInformation");
}

}  // namespace brisel::frame
