/*
 * Asks the cloud for a run's board kind in two ways: as a plain blocking call, or while watching a
 * browser connection, cancelling the request through a stop token when it closes. Both build the
 * same endpoint request and keep only the response's deviceKind.
 */
#include "workflows/run_device_kind.h"

#include <stop_token>
#include <utility>

#include "cloud/endpoints.h"
#include "cloud/response_records.h"
#include "cloud/services.h"
#include "workflows/await_result.h"

namespace brisel::workflows {

cloud::APIResult<common::DeviceKind> getRunDeviceKind(std::int64_t runId) {
    const cloud::BuiltRequest request = cloud::RunEndpoint::getDeviceKind(runId).request();
    auto kind = awaitResult<cloud::DeviceKindResponse>([&](auto done) {
        cloud::RunService::shared().get<cloud::DeviceKindResponse>(request, std::move(done));
    });
    return kind.map([](const cloud::DeviceKindResponse& response) { return response.deviceKind; });
}

std::optional<cloud::APIResult<common::DeviceKind>> getRunDeviceKind(
    std::int64_t runId, const std::shared_ptr<frame::WebSocket>& connection, std::string_view workflow) {
    const cloud::BuiltRequest request = cloud::RunEndpoint::getDeviceKind(runId).request();
    auto kind = awaitResultWhileConnected<cloud::DeviceKindResponse>(
        connection, workflow, [&](auto done, std::stop_token cancel) {
            cloud::RunService::shared().get<cloud::DeviceKindResponse>(
                cloud::withStopToken(request, std::move(cancel)), std::move(done));
        });
    // Empty means the connection closed first; a cloud error is still a value and goes back to the
    // caller.
    if (!kind) {
        return std::nullopt;
    }
    return kind->map([](const cloud::DeviceKindResponse& response) { return response.deviceKind; });
}

}  // namespace brisel::workflows
