// The board kind of a training run, read from the cloud on a workflow thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "cloud/api_client.h"
#include "common/device_kind.h"
#include "frame/websocket.h"

namespace brisel::workflows {

// GET "/api/run/<runId>/device_kind" through RunService::shared(); blocks the calling thread until the
// call has ended. Not on the websocket thread.
cloud::APIResult<common::DeviceKind> getRunDeviceKind(std::int64_t runId);

// The same as the first cloud call of `workflow`, asked on `connection`: none, without waiting for
// the answer, when the connection closes first (see awaitResultWhileConnected).
std::optional<cloud::APIResult<common::DeviceKind>> getRunDeviceKind(
    std::int64_t runId, const std::shared_ptr<frame::WebSocket>& connection, std::string_view workflow);

}  // namespace brisel::workflows
