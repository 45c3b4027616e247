/*
 * Answers the dependency check with one "check_dependencies" reply that maps each board kind to
 * "OK" or to a note that its flasher's tool is not found. The answer comes only from file lookups,
 * so respond sends it at once on the calling thread.
 */
#include "workflows/checks/check_dependencies_request_controller.h"

#include <utility>

#include "common/device_kind.h"
#include "common/logger.h"
#include "frame/replies.h"
#include "workflows/checks/checks_messages.h"
#include "workflows/flash/flasher.h"

namespace brisel::workflows {

CheckDependenciesRequestController::CheckDependenciesRequestController(
    std::shared_ptr<frame::WebSocket> connection, CheckDependenciesRequest request)
    : ws(std::move(connection)), dependenciesRequest(std::move(request)) {}

void CheckDependenciesRequestController::respond() {
    common::logger().info("Dependency request received");
    ws->write(frame::BriselResponse<frame::BriselStringResponse>{
        .data = {.command = frame::BriselStringCommand::checkDependencies,
                 .status = frame::BriselStringResponseStatus::done,
                 .data = checkDependencies()}});
}

// The std::map orders entries by the kinds' raw value strings, not in allCases order, so the reply
// lists kinds alphabetically.
std::map<std::string, std::string> CheckDependenciesRequestController::checkDependencies() {
    std::map<std::string, std::string> installed;
    for (const common::DeviceKind kind : common::allCases<common::DeviceKind>()) {
        const common::FlasherKind flasher = common::flasher(kind);
        installed[std::string{common::rawValue(kind)}] =
            flasherPath(flasher) ? "OK" : std::string{flasherName(flasher)} + " not found";
    }
    return installed;
}

}  // namespace brisel::workflows
