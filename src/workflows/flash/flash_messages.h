// The messages of flashing: its requests and the "flash" reply.
//
// Each request is an immutable value record decoded strictly by the codec of common/json_codec.h from
// its key table (the table order is also the encoding order). Every request starts with a boolean named
// after its message key, whose value is never read: false serves as true. Decoding checks only the JSON
// form of each value, never its meaning. Reply payloads are the "data" of a desktopClientResponse
// envelope (frame/replies.h), members written in the order of each key table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "common/enum_raw_values.h"
#include "common/json_codec.h"

namespace brisel::workflows {

using common::EnumRawValue;
using common::jsonField;

// Flash a model library onto a board on a USB port ("flashRequest").
struct FlashRequest {
    bool flashRequest = false;
    std::string command{};
    std::string host{};
    std::string authToken{};
    std::string port{};
    std::optional<std::string> modelKind{};  // plain text, not a ModelKind
    std::int64_t runID = 0;
    std::optional<std::int64_t> projectID{};
    std::string libname{};
    std::string scheme{};
    std::optional<bool> skipFlash{};
    friend bool operator==(const FlashRequest&, const FlashRequest&) = default;
};
constexpr auto jsonFields(std::type_identity<FlashRequest>) {
    return std::tuple{jsonField("flashRequest", &FlashRequest::flashRequest),
                      jsonField("command", &FlashRequest::command),
                      jsonField("host", &FlashRequest::host),
                      jsonField("auth_token", &FlashRequest::authToken),
                      jsonField("model_kind", &FlashRequest::modelKind),
                      jsonField("port", &FlashRequest::port),
                      jsonField("run_id", &FlashRequest::runID),
                      jsonField("project_id", &FlashRequest::projectID),
                      jsonField("libname", &FlashRequest::libname),
                      jsonField("scheme", &FlashRequest::scheme),
                      jsonField("skip_flash", &FlashRequest::skipFlash)};
}

// Flash a model library onto a board over WiFi ("flashWifiRequest"); the form of FlashRequest.
struct FlashWifiRequest {
    bool flashWifiRequest = false;
    std::string command{};
    std::string host{};
    std::string authToken{};
    std::string port{};
    std::optional<std::string> modelKind{};
    std::int64_t runID = 0;
    std::optional<std::int64_t> projectID{};
    std::string libname{};
    std::string scheme{};
    std::optional<bool> skipFlash{};
    friend bool operator==(const FlashWifiRequest&, const FlashWifiRequest&) = default;
};
constexpr auto jsonFields(std::type_identity<FlashWifiRequest>) {
    return std::tuple{jsonField("flashWifiRequest", &FlashWifiRequest::flashWifiRequest),
                      jsonField("command", &FlashWifiRequest::command),
                      jsonField("host", &FlashWifiRequest::host),
                      jsonField("auth_token", &FlashWifiRequest::authToken),
                      jsonField("model_kind", &FlashWifiRequest::modelKind),
                      jsonField("port", &FlashWifiRequest::port),
                      jsonField("run_id", &FlashWifiRequest::runID),
                      jsonField("project_id", &FlashWifiRequest::projectID),
                      jsonField("libname", &FlashWifiRequest::libname),
                      jsonField("scheme", &FlashWifiRequest::scheme),
                      jsonField("skip_flash", &FlashWifiRequest::skipFlash)};
}

// Flash a board's WiFi configuration ("flashWifiConfigRequest"). Not routed: no frame becomes one.
struct FlashWifiConfigRequest {
    bool flashWifiConfigRequest = false;
    std::string command{};
    std::string host{};
    std::string authToken{};
    std::string port{};
    std::int64_t runID = 0;
    std::string libname{};
    std::string scheme{};
    std::string config{};
    friend bool operator==(const FlashWifiConfigRequest&, const FlashWifiConfigRequest&) = default;
};
constexpr auto jsonFields(std::type_identity<FlashWifiConfigRequest>) {
    using R = FlashWifiConfigRequest;
    return std::tuple{jsonField("flashWifiConfigRequest", &R::flashWifiConfigRequest),
                      jsonField("command", &R::command),
                      jsonField("host", &R::host),
                      jsonField("auth_token", &R::authToken),
                      jsonField("port", &R::port),
                      jsonField("run_id", &R::runID),
                      jsonField("libname", &R::libname),
                      jsonField("scheme", &R::scheme),
                      jsonField("config", &R::config)};
}

enum class BriselFlashResponseStatus { start, complete, error, manual_device_reset };
inline constexpr std::array<EnumRawValue<BriselFlashResponseStatus>, 4> kBriselFlashResponseStatusRawValues{{
    {BriselFlashResponseStatus::start, "START"},
    {BriselFlashResponseStatus::complete, "COMPLETE"},
    {BriselFlashResponseStatus::error, "ERROR"},
    {BriselFlashResponseStatus::manual_device_reset, "MANUAL_DEVICE_RESET"},
}};
constexpr const auto& enumRawValues(std::type_identity<BriselFlashResponseStatus>) {
    return kBriselFlashResponseStatusRawValues;
}

// Flash progress data; both absent gives the empty object.
struct BriselFlashResponseData {
    std::optional<std::int64_t> runId{};
    std::optional<std::string> message{};
    friend bool operator==(const BriselFlashResponseData&, const BriselFlashResponseData&) = default;
};
constexpr auto jsonFields(std::type_identity<BriselFlashResponseData>) {
    return std::tuple{jsonField("run_id", &BriselFlashResponseData::runId),
                      jsonField("message", &BriselFlashResponseData::message)};
}

struct BriselFlashResponse {
    std::string command = "flash";
    BriselFlashResponseStatus status = BriselFlashResponseStatus::start;
    BriselFlashResponseData data{};
    friend bool operator==(const BriselFlashResponse&, const BriselFlashResponse&) = default;
};
constexpr auto jsonFields(std::type_identity<BriselFlashResponse>) {
    return std::tuple{jsonField("command", &BriselFlashResponse::command),
                      jsonField("status", &BriselFlashResponse::status),
                      jsonField("data", &BriselFlashResponse::data)};
}

}  // namespace brisel::workflows
