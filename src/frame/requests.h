// The handshake request of the browser application: one JSON object in a websocket text frame, decoded
// strictly by the codec of common/json_codec.h from its key table. The feature requests are in the
// messages file of each feature.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>

#include "common/json_codec.h"

namespace brisel::frame {

// The version handshake: the browser application's build number. Keys: "buildNumber" (0..2^64-1).
struct VersionInformation {
    std::uint64_t buildNumber = 0;
    friend bool operator==(const VersionInformation&, const VersionInformation&) = default;
};
constexpr auto jsonFields(std::type_identity<VersionInformation>) {
    return std::tuple{common::jsonField("buildNumber", &VersionInformation::buildNumber)};
}

}  // namespace brisel::frame
