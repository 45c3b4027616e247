/*
 * Carries out the USB latency measurement and reports it. start() checks the machine, sends the
 * first INFO reply and hands measure() to the workflow place, keeping the controller alive through
 * shared_from_this. measure() runs its steps in order: board kind from the run, port check, build
 * under a build turn, model and library key, download and flash, settle, then serial reading. It
 * stops at the first failure after one reply. A measured mean goes to updateLatency(), whose
 * chained PATCH callbacks send the remaining replies from REST threads, all as "latency" payloads
 * through sendLatencyReply().
 */
#include "workflows/checks/measure_latency_request_controller.h"

#include <utility>
#include <vector>

#include "cloud/endpoints.h"
#include "cloud/services.h"
#include "common/logger.h"
#include "common/time_scale.h"
#include "common/utf8.h"
#include "common/utilities.h"
#include "device/boards/brisel_device.h"
#include "device/samples/sample.h"
#include "device/samples/source_line.h"
#include "device/serial/serial_port.h"
#include "device/serial/usb_discovery.h"
#include "frame/replies.h"
#include "workflows/await_result.h"
#include "workflows/board_text.h"
#include "workflows/checks/build_turns.h"
#include "workflows/cloud_access.h"
#include "workflows/connection_close_watch.h"
#include "workflows/flash/download_library.h"
#include "workflows/flash/flash_manager.h"
#include "workflows/run_device_kind.h"
#include "workflows/serial_line_assembler.h"

namespace brisel::workflows {
namespace {

using Clock = std::chrono::steady_clock;

// Both prefixes are followed directly by the error description, as downloadAndFlash() concatenates
// them.
const std::string kDownloadFailedText = "Failed to download device binary due to error ";
const std::string kFlashFailedText = "Failed to flash device binary due to error ";

// PATCHes the run `runId` with the latency report that ends in `status`.
void patchRunStatus(std::int64_t runId, std::string status, cloud::APIClient::DataCompletion completion) {
    // Every run update sets latencyStatus 1 and latencyError false; only the status text differs
    // between the SUCCESS and DONE calls.
    const cloud::Endpoint endpoint = cloud::RunEndpoint::updateRun(
        {.runId = runId, .latencyStatus = 1, .latencyError = false, .status = std::move(status)});
    cloud::RunService::shared().patchData(endpoint.request(), std::move(completion));
}

void sendFinalUpdate(std::int64_t runId, const std::shared_ptr<frame::WebSocket>& ws) {
    common::logger().info("Sending final update to API...");
    // Captures runId and a copy of the shared WebSocket pointer, so the connection object lives
    // until the reply is written, whenever the PATCH ends. Either outcome sends exactly one reply:
    // ERROR on failure, DONE on success.
    patchRunStatus(runId, "DONE", [runId, ws](cloud::APIResult<std::string> result) {
        if (!result) {
            const std::string error = cloud::describe(result.error());
            common::logger().error("Failed to notify API of final status due to error: " + error);
            sendLatencyReply(*ws, BriselLatencyResponseStatus::error,
                             "Failed to notify API of final status due to error " + error);
            return;
        }
        common::logger().info("Final update sent to API");
        // There is no space after the colon: run 42 gives "Latency measured:42".
        sendLatencyReply(*ws, BriselLatencyResponseStatus::done, "Latency measured:" + std::to_string(runId));
    });
}

// Shared by the model and run PATCH failures in updateLatency(). It only reports; the caller still
// sends the final update.
void reportLatencyFailure(frame::WebSocket& ws, const cloud::APIError& failure) {
    const std::string error = cloud::describe(failure);
    common::logger().error("Failed to notify API of latency due to error: " + error);
    sendLatencyReply(ws, BriselLatencyResponseStatus::error,
                     "Failed to notify API of latency due to error " + error);
}

std::string deviceKindName(common::DeviceKind kind) {
    return std::string{common::rawValue(kind)};
}

std::string modelKindName(common::ModelKind kind) {
    return std::string{common::rawValue(kind)};
}

// `Clock::now() - start`, in milliseconds.
std::chrono::milliseconds elapsedSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Sleeps `pause`, cut to what is left of `limit` after `elapsed`.
void pauseWithin(std::chrono::milliseconds pause, std::chrono::milliseconds elapsed,
                 std::chrono::milliseconds limit) {
    // With a 500 ms pause, 29'800 ms elapsed and a 30'000 ms limit, it sleeps only the 200 ms that
    // are left.
    const auto left = limit - elapsed;
    common::crossPlatformSleep(std::chrono::duration<double>(std::min(pause, left)).count());
}

}  // namespace

void sendLatencyReply(frame::WebSocket& ws, BriselLatencyResponseStatus status, std::string message) {
    // BriselLatencyResponse's command defaults to "latency", so only status and message are set
    // here.
    ws.write(frame::BriselResponse<BriselLatencyResponse>{
        .data = {.status = status, .data = {.message = std::move(message)}}});
}

std::optional<std::int64_t> meanLatencyAfterFirst(std::span<const std::int64_t> values) {
    // The first value is dropped, so at least two values are needed to leave one to average.
    if (values.size() < 2) {
        return std::nullopt;
    }
    std::int64_t sum = 0;
    for (const std::int64_t value : values.subspan(1)) {
        // __builtin_add_overflow returns true when the sum wraps; no mean is given then, rather
        // than a wrong one.
        if (__builtin_add_overflow(sum, value, &sum)) {
            return std::nullopt;
        }
    }
    // Divides by the count after the first value, truncating toward zero: {900, 12, 14, 13} gives
    // 39 / 3 = 13, and {5, 3, 4} gives 7 / 2 = 3.
    return sum / static_cast<std::int64_t>(values.size() - 1);
}

MeasureLatencyRequestController::MeasureLatencyRequestController(std::shared_ptr<frame::WebSocket> connection,
                                                                 MeasureLatencyRequest request)
    : ws(std::move(connection)), measureLatencyRequest(std::move(request)) {}

void MeasureLatencyRequestController::send(BriselLatencyResponseStatus status, std::string message) const {
    sendLatencyReply(*ws, status, std::move(message));
}

bool MeasureLatencyRequestController::receive() {
    common::logger().info("Measure latency request received");
    return true;
}

void MeasureLatencyRequestController::refuse(const std::string& message) const {
    send(BriselLatencyResponseStatus::error, message);
}

void MeasureLatencyRequestController::start(WorkflowPlace place) {
    // The request's cloud is taken first, on the websocket thread, before any REST call the
    // workflow makes.
    useCloudOfRequest(measureLatencyRequest);
    // On APPLE_M1, allowCPU() has already sent the ERROR reply, so nothing is started in the
    // place.
    if (!allowCPU()) {
        return;
    }
    send(BriselLatencyResponseStatus::info, "Connecting to REST API...");
    // shared_from_this() requires the controller to be owned by a std::shared_ptr. The captured
    // pointer keeps it alive while measure() runs on the workflow thread.
    std::move(place).start([self = shared_from_this()] { self->measure(); });
}

bool MeasureLatencyRequestController::allowCPU() const {
    const common::CPUType cpu = common::currentCPU();
    common::logger().info("Current CPU: " + std::string{common::rawValue(cpu)});
    if (cpu != common::CPUType::APPLE_M1) {
        return true;
    }
    send(BriselLatencyResponseStatus::error,
         "Latency calculation not supported for M1 Macbook. Attempted for run " +
             std::to_string(measureLatencyRequest.runID) + ".");
    return false;
}

bool MeasureLatencyRequestController::isDeviceConnected(common::DeviceKind deviceKind) {
    const auto settle = common::scaled(device::USBManager::kFlamencoSettleWait);
    if (device::USBManager::findPort(deviceKind, device::PortMode::application, settle)) {
        return true;
    }
    // The bootloader search runs only for a kind for which both bootloaderVid() and
    // bootloaderPid() give a value. For any other kind, a missing application port means not
    // connected.
    return common::bootloaderVid(deviceKind) && common::bootloaderPid(deviceKind) &&
           device::USBManager::findPort(deviceKind, device::PortMode::bootloader, settle);
}

std::optional<cloud::Model> MeasureLatencyRequestController::getModelFromBuild(
    const cloud::BuildResponse& buildResponse, std::int64_t modelId) {
    for (const cloud::Model& model : buildResponse.models) {
        if (model.id == modelId) {
            return model;
        }
    }
    return std::nullopt;
}

std::optional<std::string> MeasureLatencyRequestController::getModelLibraryKeyFromBuild(
    const cloud::BuildResponse& buildResponse, const cloud::Model& model) {
    if (buildResponse.status != cloud::BuildStatus::DONE &&
        buildResponse.status != cloud::BuildStatus::SUCCESS) {
        return std::nullopt;
    }
    const std::string prefix = std::string{common::modelSlug(model.kind)} + "-";
    for (const cloud::ModelResult& result : buildResponse.results) {
        // Both tests search anywhere in the key: with slug "abc", "out/abc-board.bin.gz" matches
        // as well as "abc-board.bin".
        if (result.key.find(prefix) != std::string::npos && result.key.find(".bin") != std::string::npos) {
            return result.key;
        }
    }
    return std::nullopt;
}

void MeasureLatencyRequestController::measure() const {
    auto& log = common::logger();
    const std::int64_t runId = measureLatencyRequest.runID;
    const std::int64_t modelId = measureLatencyRequest.modelID;

    log.info("Getting device kind...");
    // An empty outer value ends here with no further reply from this function, while an inner
    // error is logged and answered below.
    const auto answer = getRunDeviceKind(runId, ws, "the latency measurement");
    if (!answer) {
        return;
    }
    const auto& kindResult = *answer;
    if (!kindResult) {
        log.error("Failed to retrieve device kind due to error: " + cloud::describe(kindResult.error()));
        send(BriselLatencyResponseStatus::error, "Failed to get device kind from API");
        return;
    }
    const common::DeviceKind deviceKind = *kindResult;
    log.info("Got device kind " + deviceKindName(deviceKind));

    // The board is checked before the build is fetched, so a missing board never takes a build
    // turn.
    if (!isDeviceConnected(deviceKind)) {
        log.error("Device not connected");
        send(BriselLatencyResponseStatus::error, "Device not connected");
        return;
    }

    const std::optional<cloud::BuildResponse> build = getBuild(runId);
    // getBuild() has already logged, and replied where needed, on every empty result.
    if (!build) {
        return;
    }
    log.info("Got build with id " + std::to_string(build->id));

    const std::optional<cloud::Model> model = getModelFromBuild(*build, modelId);
    if (!model) {
        log.info("No model with id " + std::to_string(modelId) + " found in build " + std::to_string(runId));
        // Both texts print runId after "build"; the build's own id appears only in the log line
        // above.
        send(BriselLatencyResponseStatus::error,
             "Failed to find model " + std::to_string(modelId) + " for build " + std::to_string(runId));
        return;
    }
    const std::string kindName = modelKindName(model->kind);
    const std::optional<std::string> key = getModelLibraryKeyFromBuild(*build, *model);
    // A build without a matching library ends the measurement with a WARNING instead of an ERROR,
    // and nothing is flashed.
    if (!key) {
        const std::string text = "No library found for " + kindName + " model, skipping latency measurement.";
        log.warning(text);
        send(BriselLatencyResponseStatus::warning, text);
        return;
    }

    const std::string flashing = "Flashing library for " + kindName;
    log.info(flashing);
    send(BriselLatencyResponseStatus::info, flashing);
    if (!downloadAndFlash(runId, *key, deviceKind)) {
        // downloadAndFlash() has sent its own ERROR when it returns false.
        return;
    }
    log.info("Library flashed to device");
    // Waits the scaled kSettleAfterFlash before the port is searched again for reading.
    common::crossPlatformSleep(std::chrono::duration<double>(common::scaled(kSettleAfterFlash)).count());
    log.info("Measuring latency from " + std::to_string(kWantedValues) + " samples...");

    const std::optional<std::int64_t> latency = measureLatency(deviceKind);
    // An empty result covers a missing port, an open failure, fewer than two values, or an
    // overflowing sum.
    if (!latency) {
        const std::string text =
            "Unable to read latency value for " + kindName + " - model id: " + std::to_string(model->id);
        log.error(text);
        send(BriselLatencyResponseStatus::error, text);
        return;
    }
    log.info("Successfully measured latency for " + kindName);
    log.info("Notifying API of latency...");
    // The build's id is passed as the run id of the PATCHes. The call returns at once, and the
    // remaining replies come from its callbacks.
    updateLatency(build->id, model->id, *latency, ws);
}

std::optional<cloud::BuildResponse> MeasureLatencyRequestController::getBuild(std::int64_t runId) const {
    auto& log = common::logger();
    const std::string run = std::to_string(runId);
    log.info("Getting build...");
    // The close watch signals this stop source; take() sees it through the token and gives up
    // waiting.
    std::stop_source closed;
    // By value: a close that has begun may still run the callback after the watch has gone.
    const ConnectionCloseWatch watch(ws, [closed]() mutable { closed.request_stop(); });
    const auto bound = common::scaled(BuildTurns::kLongestWait);
    bool waited = false;
    // `waited` records that the callback ran, so "Got a turn" below is logged only for a
    // measurement that had to wait.
    auto turn = BuildTurns::shared().take(bound, closed.get_token(), [&] {
        waited = true;
        log.info("Waiting for a turn to get build " + run + ": at most " +
                 std::to_string(BuildTurns::kProcessTurns) + " builds are fetched at once");
    });
    // A stopped wait ends with no reply, since the browser is gone. Any other missing turn leaves
    // the prepared timeout error in `build`, which is then logged and answered.
    if (!turn && turn.error() == BuildTurns::NoTurn::stopped) {
        log.info(
            "The browser connection closed while the latency measurement waited for its turn to get "
            "build " +
            run + "; it ends");
        return std::nullopt;
    }
    if (turn && waited) {
        log.info("Got a turn to get build " + run);
    }
    // Prepared up front so that a missing turn takes the same failure path as a failed GET. The
    // division truncates: a scaled bound of 45'500 ms shows as "45 s".
    cloud::APIResult<cloud::BuildResponse> build = tl::unexpected(cloud::APIError{
        std::nullopt, "no turn to get the build came within " + std::to_string(bound.count() / 1000) +
                          " s, other measurements were getting theirs; measure again when they have ended"});
    if (turn) {
        cloud::BuiltRequest buildRequest = cloud::BuildEndpoint::getBuild(runId).request();
        if (buildRequest) {
            // The body cap is set only on a request that was built. The request is handed to get()
            // either way.
            buildRequest->maxResponseBodyBytes = cloud::kBuildReplyBodyLimit;
        }
        // awaitResult() waits on this workflow thread until `done` delivers the service's result.
        build = awaitResult<cloud::BuildResponse>([&](auto done) {
            cloud::BuildService::shared().get<cloud::BuildResponse>(buildRequest, std::move(done));
        });
    }
    if (!build) {
        log.error("Failed to retrieve build due to error: " + cloud::describe(build.error()));
        send(BriselLatencyResponseStatus::error, "Failed to get build from API");
        return std::nullopt;
    }
    return std::move(*build);
}

bool MeasureLatencyRequestController::downloadAndFlash(std::int64_t runId, const std::string& key,
                                                       common::DeviceKind deviceKind) const {
    auto& log = common::logger();
    const auto fail = [&](const std::string& text) {
        log.error(text);
        send(BriselLatencyResponseStatus::error, text);
        return false;
    };
    log.info("Downloading device library...");
    const cloud::APIResult<std::string> library = downloadLibrary(runId, key);
    if (!library) {
        return fail(kDownloadFailedText + cloud::describe(library.error()));
    }
    // The callback only logs progress; no reply is sent for these steps.
    const auto flashed = FlashManager::flashLibrary(*library, deviceKind, [&log] {
        log.info("Device library downloaded");
        log.info("Flashing library to device...");
    });
    if (!flashed) {
        // A failure at the writing stage is reported with the download text, and any other stage
        // with the flash text, each followed by the error's description.
        const bool writing = flashed.error().stage == LibraryFlashError::Stage::writing;
        return fail((writing ? kDownloadFailedText : kFlashFailedText) + flashed.error().description);
    }
    return true;
}

std::optional<std::int64_t> MeasureLatencyRequestController::measureLatency(
    common::DeviceKind deviceKind) const {
    auto& log = common::logger();
    const std::string kind = deviceKindName(deviceKind);
    log.info("Finding device of type " + kind);
    // Only the application port is searched, so a board still showing its bootloader ids counts as
    // not connected here.
    std::optional<device::USBDevice> port = device::USBManager::findPort(
        deviceKind, device::PortMode::application, common::scaled(device::USBManager::kFlamencoSettleWait));
    if (!port) {
        log.info("Failed to find device of type " + kind);
        send(BriselLatencyResponseStatus::error, "Device not connected");
        return std::nullopt;
    }
    log.info("Found device of type " + kind);
    // The limit counts from before the port is opened, so a slow open leaves less reading time.
    const Clock::time_point start = Clock::now();
    log.info("Opening device...");
    if (auto opened = port->open(device::boardBaudRate(deviceKind), device::StopBits::stopBits1,
                                 device::ParityType::none, device::DataBitsSize::bits8);
        !opened) {
        // An open failure is logged with the source line but sends no reply here; measure()
        // answers the empty result with its ERROR.
        log.error("Failed to open device with error " + device::toString(opened.error()) + " " +
                  device::sourceLine());
        return std::nullopt;
    }
    log.info("Device opened");

    const std::chrono::milliseconds limit = common::scaled(kReadingLimit);
    const std::chrono::milliseconds pause = common::scaled(kPauseAfterFailedRead);
    // One buffer sized for the largest sample is reused by every read.
    std::vector<std::uint8_t> buffer(device::Sample::maxSampleBytes());
    std::vector<std::int64_t> values;
    SerialLineAssembler lines;  // the firmware may write a line in several pieces
    std::chrono::milliseconds elapsed{0};
    do {
        elapsed = elapsedSince(start);
        log.info("Reading sample " + std::to_string(values.size() + 1) + "...");
        // Never wait past the limit: a board that prints nothing ends the measurement in time.
        const auto wait = std::max(limit - elapsed, std::chrono::milliseconds{0});
        const auto read = port->readBytes(buffer, wait);
        if (!read) {
            log.warning("Failed to read data, sleeping");
            // Drops any half-assembled line, so bytes before a failed read are never joined with
            // later ones.
            lines.clear();
            pauseWithin(pause, elapsedSince(start), limit);
        } else {
            const std::string_view text(reinterpret_cast<const char*>(buffer.data()), *read);
            if (!common::isValidUtf8(text)) {
                log.warning("Failed to decode incoming string as utf8");
                // A chunk that is not valid UTF-8 as a whole is discarded along with the pending
                // partial line.
                lines.clear();
                pauseWithin(pause, elapsedSince(start), limit);
            } else {
                for (const std::string& line : lines.feed(text)) {
                    const LatencyLine latency = readLatencyLine(line);
                    // Malformed lines are logged and skipped. Lines of any kind other than value
                    // add nothing.
                    if (latency.kind == LatencyLineKind::malformed) {
                        log.warning("Malformed value received, ignoring");
                    } else if (latency.kind == LatencyLineKind::value) {
                        values.push_back(latency.value);
                    }
                }
            }
        }
        elapsed = elapsedSince(start);
    } while (values.size() < kWantedValues && elapsed < limit);
    // The port is closed on both ways out of the loop, before the mean is taken.
    port->close();
    return meanLatencyAfterFirst(values);
}

void MeasureLatencyRequestController::updateLatency(std::int64_t runId, std::int64_t modelId,
                                                    std::int64_t averageLatency,
                                                    const std::shared_ptr<frame::WebSocket>& ws) {
    const cloud::Endpoint endpoint = cloud::ModelEndpoint::updateModel(modelId, averageLatency);
    cloud::ModelService::shared().patchData(
        endpoint.request(), [runId, ws](cloud::APIResult<std::string> result) {
            if (!result) {
                reportLatencyFailure(*ws, result.error());
                // After a failed model PATCH, the SUCCESS run update is skipped and only the DONE
                // update follows.
                sendFinalUpdate(runId, ws);
                return;
            }
            common::logger().info("API notified of latency");
            sendLatencyReply(*ws, BriselLatencyResponseStatus::success, "Latency measured");
            common::logger().info("Updating run...");
            patchRunStatus(runId, "SUCCESS", [runId, ws](cloud::APIResult<std::string> runResult) {
                if (!runResult) {
                    reportLatencyFailure(*ws, runResult.error());
                } else {
                    common::logger().info("Run updated");
                }
                // Called on both branches, so the DONE PATCH always starts after the SUCCESS one
                // has ended.
                sendFinalUpdate(runId, ws);
            });
        });
}

MeasureLatencyWifiRequestController::MeasureLatencyWifiRequestController(
    std::shared_ptr<frame::WebSocket> connection, MeasureLatencyWifiRequest request)
    : ws(std::move(connection)), measureLatencyWifiRequest(std::move(request)) {}

void MeasureLatencyWifiRequestController::respond() {
    common::logger().info("Measure latency wifi request received");
    // Sends one ERROR and nothing else. The run id follows the colon with no space: run 7 gives
    // "...projects.:7".
    sendLatencyReply(*ws, BriselLatencyResponseStatus::error,
                     "Latency calculation currently not supported for wifi projects.:" +
                         std::to_string(measureLatencyWifiRequest.runID));
}

}  // namespace brisel::workflows
