/*
 * Carries out a WiFi flash in two phases. wifiFlashResponse, on the websocket thread, sets the
 * request's cloud and sends START. It then starts a workflow that asks for the run's board kind
 * and hands it to the caller's callback. wifiFlash, on that workflow thread, downloads the library
 * and pushes its bytes over the board's WiFi server connection. awaitBoardInMode then waits for
 * the board to reconnect in the mode the library should produce. Each failure in wifiFlash sends
 * one flash error.
 */
#include "workflows/flash/wifi_flash.h"

#include <utility>

#include "cloud/api_error.h"
#include "common/enum_raw_values.h"
#include "common/logger.h"
#include "common/time_scale.h"
#include "device/wifi/wifi_device.h"
#include "device/wifi/wifi_firmware_transfer.h"
#include "device/wifi/wifi_server.h"
#include "workflows/cloud_access.h"
#include "workflows/flash/download_library.h"
#include "workflows/flash/flash_reply.h"
#include "workflows/run_device_kind.h"
#include "workflows/workflow_route.h"

namespace brisel::workflows {
namespace {

constexpr std::string_view kResetManuallyText =
    "Failed to flash device, please reset the device manually and try again.";
// The one library name that expects the data collection mode; any other name expects
// classification.
constexpr std::string_view kDataCollectionLibrary = "datacollection.bin";

// The wait after a transfer: takes the first connection that shows a mode (see wifiFlash).
bool awaitBoardInMode(frame::WebSocket& ws, std::int64_t runID, const std::string& libname) {
    auto& log = common::logger();
    const auto server = device::getWifiServer();
    // One deadline covers the whole reconnect wait, so connections that end without a mode do not
    // extend it. For example, unscaled, the wait ends 45 s after this line however many hosts come
    // and go.
    const auto reconnectDeadline = std::chrono::steady_clock::now() + common::scaled(kWifiReconnectLimit);
    log.info("Waiting for device to reconnect...");
    for (;;) {
        // A host that keeps connecting without a mode never holds the wait past its deadline.
        const auto connection = server && std::chrono::steady_clock::now() < reconnectDeadline
                                    ? server->waitForConnection(reconnectDeadline)
                                    : nullptr;
        // No server, a passed deadline or no connection by the deadline all end here with the
        // reset-timeout error.
        if (!connection) {
            log.info("WIFI: failed to get wifi connection, ask user to manually reset device");
            sendFlashError(
                ws, runID,
                "Failed to flash device due to reset timeout. Please manually reset the device and "
                "try again.");
            return false;
        }
        const auto mode =
            connection->waitForMode(std::chrono::steady_clock::now() + common::scaled(kWifiModeLimit));
        if (mode == device::WifiMode::none && connection->hasEnded()) {
            // Something else took the board's place (or the board came and went): wait for the next.
            if (connection->linesLogged()) {
                log.info("WIFI: connection " + std::to_string(connection->id()) +
                         " ended without showing a mode; still waiting for the device to reconnect");
            }
            continue;
        }
        // A connection still open but showing no mode within kWifiModeLimit ends the wait with the
        // manual reset message instead of waiting for another.
        if (mode == device::WifiMode::none) {
            log.info("WIFI: no mode detected from wifi connection");
            sendFlashError(ws, runID, std::string(kResetManuallyText));
            return false;
        }
        const auto wanted =
            libname == kDataCollectionLibrary ? device::WifiMode::datacollect : device::WifiMode::classify;
        // A board that came back in the other mode fails as well, for example classify after
        // datacollection.bin.
        if (mode != wanted) {
            sendFlashError(ws, runID, std::string(kResetManuallyText));
            return false;
        }
        return true;
    }
}

}  // namespace

void wifiFlashReceived() {
    common::logger().info("WIFI: Flash request received");
}

void wifiFlashResponse(const std::shared_ptr<frame::WebSocket>& ws, const WifiFlashTarget& target,
                       std::function<void(common::DeviceKind)> setupFlash, WorkflowPlace place) {
    useCloudOfRequest(target.scheme, target.host, target.port, target.authToken);
    sendFlashReply(*ws, BriselFlashResponseStatus::start);
    common::logger().info("WIFI: Getting device kind...");
    // The connection pointer, run id and callback are captured by value because the work runs
    // later; when no thread is given, the place itself sends the busy reply.
    std::move(place).start([ws, runID = target.runID, setupFlash = std::move(setupFlash)] {
        const std::string run = std::to_string(runID);
        const auto answer = getRunDeviceKind(runID, ws, "the WiFi flash");
        // No answer means the connection closed before the cloud replied, and nothing is sent
        // then.
        if (!answer) {
            return;
        }
        const auto& kind = *answer;
        if (!kind) {
            const std::string error = cloud::describe(kind.error());
            common::logger().error("WIFI: Failed to get device kind for run " + run + " due to error " +
                                   error);
            sendFlashError(*ws, runID, "Failed to get device kind due to error " + error);
            return;
        }
        common::logger().info("WIFI: Got device kind " + std::string(common::rawValue(*kind)) + " for run " +
                              run);
        // The callback runs on this workflow thread, so the flash it starts blocks here until it
        // is done.
        setupFlash(*kind);
    });
}

bool wifiFlash(frame::WebSocket& ws, std::int64_t runID, const std::string& libname) {
    auto& log = common::logger();
    // Sends the message as the run's flash error and yields false, so each failure below is a
    // single return.
    auto fail = [&](std::string_view message) {
        sendFlashError(ws, runID, std::string(message));
        return false;
    };
    log.info("WIFI: Downloading library...");
    auto library = downloadLibrary(runID, libname);
    if (!library) {
        const std::string error = cloud::describe(library.error());
        log.error("WIFI: Failed to download device binary due to error " + error);
        return fail("Failed to download device binary due to error " + error);
    }
    log.info("WIFI: Library downloaded");
    log.info("WIFI: Attempting flash...");
    device::WifiDevice board;
    if (!device::wifiConnectionExists()) {
        return fail("Failed to flash device, connection is not active.");
    }
    if (!board.isConnectionAlive() || !board.wifiServerConnection()) {
        log.info("wifiServerConnection is nil");
        return fail(kResetManuallyText);
    }
    const auto& image = *library;
    // The span borrows the downloaded library's storage, which stays alive until this function
    // returns.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(image.data()),
                                              image.size());
    if (!device::flashLibrary(*board.wifiServerConnection(), bytes)) {
        return fail(kResetManuallyText);
    }
    // A finished transfer is not yet success: the result now rests on the board reconnecting in
    // the right mode.
    return awaitBoardInMode(ws, runID, libname);
}

}  // namespace brisel::workflows
