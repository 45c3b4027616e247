// Feeds arbitrary frames to decode-and-choose of the service's route table. Whatever is chosen must
// encode and decode back to the same request of the same route; and no route whose quick look at the
// required keys passes over the frame may decode it. The request types are the table's own: each
// route's codec.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json_codec.h"
#include "frame/route_table.h"
#include "workflows/service_routes.h"

namespace {

namespace frame = brisel::frame;

const frame::RouteTable& routes() {
    static const frame::RouteTable table = [] {
        frame::RouteTable made = brisel::workflows::serviceRoutes();
        for (const frame::Route& route : made.entries()) {
            if (route.codec == nullptr) {
                std::abort();  // a route that this target cannot check
            }
        }
        return made;
    }();
    return table;
}

void checkPassedOverRoutes(const brisel::common::Json& json) {
    for (const frame::Route& route : routes().entries()) {
        if (!route.decode(json).has_value() && route.codec->decodeWithoutQuickLook(json).has_value()) {
            std::abort();
        }
    }
}

// Encodes the chosen request and decodes the text again: the same route must take the same request.
void checkRoundTrip(const frame::RoutedRequest& chosen) {
    const frame::RouteRequestCodec& codec = *chosen.route->codec;
    const auto encoded = codec.encode(chosen.request);
    if (!encoded) {
        std::abort();
    }
    const auto again = routes().decode(*encoded);
    if (!again || again->route != chosen.route || !codec.same(again->request, chosen.request)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    if (const auto json = brisel::common::parseJson(frame)) {
        checkPassedOverRoutes(*json);
    }
    const auto chosen = routes().decode(frame);
    if (chosen) {
        checkRoundTrip(*chosen);
    }
    return 0;
}
