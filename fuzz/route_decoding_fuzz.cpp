// Feeds arbitrary frames to decode-and-choose of the service's route table. Whatever is chosen must
// encode and decode back to the same request of the same route; and no routed type that the quick look
// at the required keys passes over may decode the frame.
#include <any>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "common/json_codec.h"
#include "frame/requests.h"
#include "frame/route_table.h"
#include "workflows/checks/checks_messages.h"
#include "workflows/classification/classification_messages.h"
#include "workflows/collection/collection_messages.h"
#include "workflows/flash/flash_messages.h"
#include "workflows/service_routes.h"

namespace {

namespace frame = brisel::frame;
namespace workflows = brisel::workflows;

// The request types of the service's routes, in table order.
using RoutedTypes =
    std::tuple<frame::VersionInformation, workflows::FlashRequest, workflows::FlashWifiRequest,
               workflows::StartDataCollectionRequest, workflows::SaveDataCollectionBluetoothRequest,
               workflows::LiveClassificationStartRequest, workflows::LiveClassificationStopRequest,
               workflows::LiveClassificationWifiStartRequest, workflows::MeasureLatencyRequest,
               workflows::MeasureLatencyWifiRequest, workflows::CheckDependenciesRequest,
               workflows::CheckDeviceConnectionRequest, workflows::ContaminationThresholdRequest,
               workflows::CollectionSyncRequest>;

const frame::RouteTable& routes() {
    static const frame::RouteTable table = [] {
        frame::RouteTable made = brisel::workflows::serviceRoutes();
        if (made.entries().size() != std::tuple_size_v<RoutedTypes>) {
            std::abort();  // a route whose type this target does not know
        }
        return made;
    }();
    return table;
}

template <class... Request>
void checkPassedOverTypes(const brisel::common::Json& json, std::type_identity<std::tuple<Request...>>) {
    const auto check = [&]<class Type>(std::type_identity<Type>) {
        if (!brisel::common::holdsRequiredKeys<Type>(json) && brisel::common::decodeJson<Type>(json)) {
            std::abort();
        }
    };
    (check(std::type_identity<Request>{}), ...);
}

// Encodes the chosen request and decodes the text again: the same route must take the same request.
template <class... Request>
void checkRoundTrip(const frame::RoutedRequest& chosen, std::type_identity<std::tuple<Request...>>) {
    std::size_t known = 0;
    const auto check = [&]<class Type>(std::type_identity<Type>) {
        const auto* request = std::any_cast<Type>(&chosen.request);
        if (request == nullptr) {
            return;
        }
        ++known;
        const auto encoded = brisel::common::encodeJsonText(*request);
        if (!encoded) {
            std::abort();
        }
        const auto again = routes().decode(*encoded);
        if (!again || again->route != chosen.route) {
            std::abort();
        }
        const auto* decoded = std::any_cast<Type>(&again->request);
        if (decoded == nullptr || !(*decoded == *request)) {
            std::abort();
        }
    };
    (check(std::type_identity<Request>{}), ...);
    if (known != 1) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    if (const auto json = brisel::common::parseJson(frame)) {
        checkPassedOverTypes(*json, std::type_identity<RoutedTypes>{});
    }
    const auto chosen = routes().decode(frame);
    if (chosen) {
        checkRoundTrip(*chosen, std::type_identity<RoutedTypes>{});
    }
    return 0;
}
