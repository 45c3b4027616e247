/*
 * Runs one live data collection from a board over USB, Wi-Fi or Bluetooth. initialize flags the
 * websocket's closing, creates the collection in the cloud and fetches the project, sending a
 * progress reply at each step. It then claims the collection's folder, opens the board, makes a
 * streaming uploader that keeps the claim, and passes control to runContinuous. runContinuous
 * wraps the board, the uploader and the stop flags in a Recording and blocks in its run.
 * Afterwards initialize stops the board's sample reader and closes the board, and a scope guard
 * removes the close callback on every return.
 */
#include "workflows/collection/device_data_collection.h"

#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "cloud/endpoints.h"
#include "cloud/services.h"
#include "common/enum_raw_values.h"
#include "common/logger.h"
#include "common/time_scale.h"
#include "device/boards/brisel_bluetooth_device.h"
#include "device/boards/brisel_device.h"
#include "device/boards/brisel_wifi_device.h"
#include "workflows/await_result.h"
#include "workflows/collection/collection_folder_claims.h"
#include "workflows/collection/collection_reporter.h"

namespace brisel::workflows {
namespace {

using common::logger;
using device::BriselDeviceBase;
using device::DeviceStatus;
using Status = BriselDataCollectionResponseStatus;

constexpr std::string_view kDisconnectedText =
    "Device got disconnected. Please connect the device again and restart the process.";

// Passed to the USB and Wi-Fi board setup; the Bluetooth board is built without it.
constexpr int kMaxConnectionRetries = 10;

// The board waits of the service, scaled.
device::BoardSettings scaledBoardSettings() {
    // Starts from the default settings and scales only these three waits; every other field keeps
    // its default.
    device::BoardSettings settings;
    settings.resetSettle = common::scaled(settings.resetSettle);
    settings.retryPause = common::scaled(settings.retryPause);
    settings.flamencoSettleWait = common::scaled(settings.flamencoSettleWait);
    return settings;
}

std::shared_ptr<BriselDeviceBase> openBoard(common::DataCollectionType link, common::DeviceKind kind,
                                            const device::SensorOdrs& odrs, std::int64_t collectionID) {
    // A link type that the switch does not handle falls through to null, which initialize treats
    // as a disconnected device.
    switch (link) {
        case common::DataCollectionType::USB:
            return device::BriselDevice::initDataCollection(kind, odrs, kMaxConnectionRetries, collectionID,
                                                            scaledBoardSettings());
        case common::DataCollectionType::WIFI:
            return device::BriselWifiDevice::initDataCollection(kind, odrs, kMaxConnectionRetries,
                                                                collectionID, scaledBoardSettings());
        case common::DataCollectionType::BLUETOOTH:
            // Unlike the other two links, this one constructs the board directly instead of
            // calling initDataCollection.
            return std::make_shared<device::BriselBluetoothDevice>(std::nullopt, std::nullopt, kind, odrs,
                                                                   collectionID, scaledBoardSettings());
    }
    return nullptr;
}

}  // namespace

device::SensorOdrs DeviceDataCollection::getDeviceOdrMap(const std::vector<SensorConfig>& sensorConfig) {
    device::SensorOdrs odrs;
    for (const auto& sensor : sensorConfig) {
        // When a sensor kind appears twice, the rate of its last config wins.
        odrs[sensor.kind] = sensor.samplingRate;
    }
    return odrs;
}

void DeviceDataCollection::initialize(const std::shared_ptr<frame::WebSocket>& socket,
                                      const StartDataCollectionRequest& request,
                                      common::DataCollectionType dataCollectionType) {
    // The connection's other close callbacks (a live classification's) stay; this one is removed when
    // the collection ends.
    auto stop = std::make_shared<RecordingStop>();
    // The callback only sets a flag. stop is shared, so it outlives the callback and can also be
    // read by the Recording.
    const auto closeCallback = socket->addCloseCallback([stop] { stop->connectionClosed.store(true); });
    // Declared right after the callback is added, so every return below, the early ones included,
    // removes it. It holds the socket by reference, and the caller's pointer outlives this scope.
    struct CloseCallbackRemoval {
        const std::shared_ptr<frame::WebSocket>& socket;
        frame::CloseCallbackId id;
        ~CloseCallbackRemoval() { socket->removeCloseCallback(id); }
    } removal{socket, closeCallback};

    CollectionReporter reporter(socket, request.projectID, dataCollectionType);
    reporter.send(Status::initialize);
    std::vector<cloud::CollectionNewSensorArgsResponse> sensors;
    sensors.reserve(request.sensorConfig.size());
    for (const auto& sensor : request.sensorConfig) {
        sensors.push_back({sensor.enabled, sensor.kind, sensor.samplingRate, sensor.fullScaleRange});
    }
    reporter.send(Status::authenticate);

    const cloud::CollectionEndpoint::NewCollection newCollection{
        request.kind,
        request.datasetName,
        request.projectID,
        request.label,
        std::move(sensors),
        request.numInstances,
        dataCollectionType == common::DataCollectionType::BLUETOOTH};
    // Waits for the creation reply while the socket stays connected, and the passed stop token can
    // cancel the request. An empty answer ends the collection with no further reply.
    const auto answer = awaitResultWhileConnected<cloud::CollectionResponse>(
        socket, "the data collection", [&](auto done, std::stop_token cancel) {
            cloud::CollectionService::shared().post<cloud::CollectionResponse>(
                cloud::withStopToken(cloud::CollectionEndpoint::createCollection(newCollection).request(),
                                     std::move(cancel)),
                std::move(done));
        });
    if (!answer) {
        return;
    }
    const auto& created = *answer;
    // A cloud error is logged with its description and sent to the browser with its message.
    if (!created) {
        logger().error(reporter.line("Failed to create collection with " + cloud::describe(created.error())));
        reporter.send(Status::error, created.error().message);
        return;
    }
    const cloud::CollectionResponse& collection = *created;
    // From here on, every reply carries the new collection id.
    reporter.setCollectionID(collection.id);
    logger().info(reporter.line("Collection created, Getting project details"));
    // Unlike the creation call, this wait is not tied to the connection or to a stop token.
    const auto project = awaitResult<cloud::ProjectResponse>([&](auto done) {
        cloud::ProjectService::shared().get<cloud::ProjectResponse>(
            cloud::ProjectEndpoint::getProject(request.projectID).request(), std::move(done));
    });
    if (!project) {
        logger().error(
            reporter.line("Failed to get project details with " + cloud::describe(project.error())));
        reporter.send(Status::error, project.error().message);
        return;
    }
    logger().info(
        reporter.line("Got project: " + std::to_string(project->id) + ", initializing data collection"));
    logger().info(
        reporter.line("Connecting to device " + std::string(common::rawValue(project->deviceKind))));
    reporter.send(Status::opening);

    // The folder is this recording's until its uploads have ended: a collection sync leaves it alone.
    auto claim = CollectionFolderClaims::shared().claim(collection.id);
    // A board that fails to open gives null, and the folder claim is then released at return.
    const auto board = openBoard(dataCollectionType, project->deviceKind,
                                 getDeviceOdrMap(request.sensorConfig), collection.id);
    if (!board) {
        // A failed open sends two replies, initDisconnect and then done, both with the same text.
        reporter.send(Status::initDisconnect, kDisconnectedText);
        logger().error(reporter.line("Failed to get device"));
        reporter.send(Status::done, kDisconnectedText);
        return;
    }
    logger().info(reporter.line("Connected to device"));
    reporter.send(Status::active);
    const auto uploader = cloud::StreamingUploader::create(collection.id, project->id, project->deviceKind,
                                                           CollectionFolderClaims::uploaderSettings());
    // The claim is handed to the uploader, so it outlasts this function while uploads finish.
    claim.keepWhileUploading(uploader);
    logger().info(reporter.line("Beginning continuous collection"));
    // Blocks until the recording ends; the returned device status is not used here.
    runContinuous(socket, board, request, *project, collection, uploader, *stop);
    // The reader may be absent, so it is checked before stop; the board is closed only after the
    // reader has stopped.
    if (device::SampleReader* reader = board->sampleReader(); reader != nullptr) {
        reader->stop();
    }
    board->close();
}

DeviceStatus DeviceDataCollection::runContinuous(const std::shared_ptr<frame::WebSocket>& socket,
                                                 const std::shared_ptr<BriselDeviceBase>& device,
                                                 const StartDataCollectionRequest& request,
                                                 const cloud::ProjectResponse& /*project*/,
                                                 const cloud::CollectionResponse& collection,
                                                 const std::shared_ptr<cloud::StreamingUploader>& uploader,
                                                 const RecordingStop& stop) {
    // Built from the request's own link type instead of initialize's argument, and given the
    // collection id again because a new reporter starts without one.
    CollectionReporter reporter(socket, request.projectID, request.dataCollectionType);
    reporter.setCollectionID(collection.id);
    // The reporter is moved into the Recording, and run blocks until the recording ends.
    Recording recording(std::move(reporter), device, uploader, collection.id, request.numInstances, stop);
    return recording.run();
}

}  // namespace brisel::workflows
