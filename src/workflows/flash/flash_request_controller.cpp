/*
 * Runs the USB flash workflow: start() switches to the request's cloud, replies START and moves to
 * the workflow place, where the run's board kind is fetched. setupFlash then downloads the run's
 * library, writes and flashes it through FlashManager, waits or asks for a manual reset for
 * particular boards, and replies COMPLETE. Failures met here are logged and sent as an ERROR with
 * the run id, which ends the workflow.
 */
#include "workflows/flash/flash_request_controller.h"

#include <chrono>
#include <thread>
#include <utility>

#include "common/enum_raw_values.h"
#include "common/logger.h"
#include "common/time_scale.h"
#include "common/utilities.h"
#include "workflows/cloud_access.h"
#include "workflows/flash/download_library.h"
#include "workflows/flash/flash_manager.h"
#include "workflows/flash/flash_reply.h"
#include "workflows/run_device_kind.h"

namespace brisel::workflows {
namespace {

using namespace std::chrono_literals;

// How long a NICLA_SENSE_ME still writes its second image after the tool returned.
constexpr std::chrono::milliseconds kNiclaSecondFlashWait{20000};

// Sent as the message of the MANUAL_DEVICE_RESET reply, only for the one CPU and board pairing
// checked in setupFlash.
constexpr std::string_view kManualResetText =
    "To manually reset the device, disconnect the USB connection (and any battery), then reconnect the "
    "device.";

}  // namespace

FlashRequestController::FlashRequestController(std::shared_ptr<frame::WebSocket> connection,
                                               FlashRequest data)
    : ws(std::move(connection)), flashRequest(std::move(data)) {}

bool FlashRequestController::receive() {
    common::logger().info("Flash request received");
    return true;
}

void FlashRequestController::refuse(const std::string& message) const {
    sendFlashError(*ws, flashRequest.runID, message);
}

// The cloud is set before START and before the workflow runs, so the board kind lookup and the
// download on the workflow thread use the request's cloud.
void FlashRequestController::start(WorkflowPlace place) {
    useCloudOfRequest(flashRequest);
    sendFlashReply(*ws, BriselFlashResponseStatus::start);
    common::logger().info("Getting device kind...");
    // The lambda copies the connection and the request, so the workflow does not depend on this
    // controller's lifetime.
    std::move(place).start([ws = ws, request = flashRequest] {
        const std::string run = std::to_string(request.runID);
        const auto answer = getRunDeviceKind(request.runID, ws, "the flash");
        // Two levels: an empty outer result returns without any reply from this code, while an
        // inner error is a cloud failure that is described, logged and sent below.
        if (!answer) {
            return;
        }
        const auto& kind = *answer;
        if (!kind) {
            const std::string error = cloud::describe(kind.error());
            common::logger().error("Failed to get device kind for run " + run + " due to error " + error);
            sendFlashError(*ws, request.runID, "Failed to get device kind due to error " + error);
            return;
        }
        common::logger().info("Got device kind " + std::string(common::rawValue(*kind)) + " for run " + run);
        setupFlash(*ws, request, *kind);
    });
}

void FlashRequestController::setupFlash(frame::WebSocket& ws, const FlashRequest& flashRequest,
                                        common::DeviceKind deviceKind) {
    auto& log = common::logger();
    // With skip_flash true, COMPLETE goes out at once with no download and no run id; an absent
    // value counts as false.
    if (flashRequest.skipFlash.value_or(false)) {
        sendFlashReply(ws, BriselFlashResponseStatus::complete);
        return;
    }
    log.info("Downloading library...");
    auto library = downloadLibrary(flashRequest.runID, flashRequest.libname);
    if (!library) {
        const std::string text =
            "Failed to download device binary due to error " + cloud::describe(library.error());
        log.error(text);
        sendFlashError(ws, flashRequest.runID, text);
        return;
    }
    log.info("Library downloaded");
    log.info("Writing library to disk...");
    // Set only inside the callback, so it stays UNDEFINED if FlashManager never calls it, and then
    // the reset check below cannot match.
    common::CPUType cpu = common::CPUType::UNDEFINED;
    auto flashed = FlashManager::flashLibrary(*library, deviceKind, [&] {
        log.info("Library written");
        cpu = common::currentCPU();
        log.info("Current CPU: " + std::string(common::rawValue(cpu)));
        log.info("Attempting flash...");
    });
    if (!flashed) {
        const auto& failure = flashed.error();
        // A failure at the writing stage is reported as a failed disk write; a failure at any
        // other stage is reported as a failed flash.
        if (failure.stage == LibraryFlashError::Stage::writing) {
            log.error("Failed to download device binary to disk due to error " + failure.description);
            sendFlashError(ws, flashRequest.runID,
                           "Failed to write device binary to disk due to error " + failure.description);
        } else {
            const std::string text = "Failed to flash device due to error " + failure.description;
            log.error(text);
            sendFlashError(ws, flashRequest.runID, text);
        }
        return;
    }
    log.info("Flashed successfully");
    if (deviceKind == common::DeviceKind::NICLA_SENSE_ME) {
        log.info("Giving enough time for the second NICLA_SENSE_ME flashing to finish..");
        // Blocks the workflow thread for the nominal 20 seconds, scaled by common::scaled, before
        // COMPLETE goes out, so the browser hears COMPLETE only after the wait.
        std::this_thread::sleep_for(common::scaled(kNiclaSecondFlashWait));
    }
    // For this CPU with this board kind the browser gets MANUAL_DEVICE_RESET with the reset text
    // and a run id, and then still gets COMPLETE.
    if (cpu == common::CPUType::APPLE_M1 && deviceKind == common::DeviceKind::HALDEN_FLAMENCO) {
        sendFlashReply(ws, BriselFlashResponseStatus::manual_device_reset, flashRequest.runID,
                       std::string(kManualResetText));
    }
    sendFlashReply(ws, BriselFlashResponseStatus::complete);
}

}  // namespace brisel::workflows
