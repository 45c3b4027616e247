// Flash requests through the real service: the tools' exact arguments for every board kind on both
// machine kinds, the bootloader and DFU entry seen by the simulated boards, every failure reported once,
// WiFi flashes, and the tool runs bounded, serialised and ended with the connection.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "common/enum_raw_values.h"
#include "common/utilities.h"
#include "support/board_scenarios.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/wifi_test_board.h"
#include "workflow_e2e_fixture.h"
#include "workflows/flash/flasher.h"

namespace brisel::test {
namespace {

using common::DeviceKind;
using namespace std::chrono_literals;

// Drives the flash command end to end. Each test starts the real service through the fixture, with
// a time scale that shrinks its limits. It scripts the cloud's board kind and library replies for
// a run, plugs simulated USB or WiFi boards, and sends a flash request as a browser tab would. It
// then compares the ordered flash replies with exact strings. The fake tools record every call, so
// a test can read back a tool's arguments, hold its reply to keep it running, or override its
// answer. The last two tests call the OpenOcd and DfuUtil flashers directly in the test process,
// with the simulator's environment set around them.
constexpr std::int64_t kRunId = 7;
// One bound for every wait in this file: a reply, an output line, a tool arrival or a board state.
constexpr auto kReplyWait = 60s;

// Adds the steps a flash test repeats: starting or restarting the service, scripting the cloud for
// a run, building requests and the exact replies expected, and collecting one flash's replies in
// order.
class FlashRequestEndToEnd : public WorkflowEndToEnd {
  protected:
    // The default scale leaves a bootloader limit of 1.5 s: several times what the simulated boards
    // take to come back in their new mode, even on a loaded machine.
    void startFlashService(bool translated = false, double timeScale = 0.05) {
        // A second call stops the running service first, so a test can switch machine kind or time
        // scale midway; each start gets a fresh folder numbered by the counter.
        if (service) {
            service->stop();
            service.reset();
        }
        // extraEnvironment is only ever set here, never cleared, so once a start is translated,
        // later restarts in the same test keep the marker even when called with translated false.
        if (translated) {
            extraEnvironment = {{"BRISEL_TRANSLATED_PROCESS", "1"}};
        }
        test_support::ServiceOptions options;
        options.executable = BRISEL_SERVICE;
        options.folder = folder.path() / ("service" + std::to_string(++services));
        // The simulator's pairs come first and the extra pairs are appended after them.
        options.environment = simulator->environment();
        options.environment.insert(options.environment.end(), extraEnvironment.begin(),
                                   extraEnvironment.end());
        // Scales the service's limits: at the default 0.05 the bootloader limit is 1.5 s, which
        // puts it at 30 s unscaled; 0.15 then gives 4.5 s and 0.01 gives 0.3 s.
        options.timeScale = timeScale;
        auto started = test_support::ServiceProcess::start(options);
        // A fatal assertion in a void helper returns only from the helper: the calling test goes
        // on, with service left empty if the start failed.
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
    }

    // Waits until the service has heard the WiFi board say which firmware it runs: only then does
    // it take the board's acknowledgements of a transfer.
    bool serviceKnowsTheWifiBoard() const { return servicePrinted("WIFI: device mode:"); }

    // Waits until the service's standard output holds `fragment` (its lines reach it in the
    // background, possibly after the replies that follow them).
    bool servicePrinted(std::string_view fragment) const {
        // Searches the whole output so far on every try, so a fragment printed by an earlier step
        // of the same test also satisfies it.
        return test_support::eventually(
            [this, fragment] { return service->output().find(fragment) != std::string::npos; }, kReplyWait);
    }

    // The cloud knows run `run` as one of a `kind` board whose library `libname` holds `image`.
    void cloudRun(DeviceKind kind, const std::vector<std::uint8_t>& image, std::int64_t run = kRunId,
                  const std::string& libname = "lib-cnn.bin") {
        // Scripts two replies for the run: the board kind as a JSON string built from the kind's
        // raw value, then the library bytes at /api/run/<run>/result/<libname>.
        cloud->reply(
            "GET", "/api/run/" + std::to_string(run) + "/device_kind",
            ScriptedReply::json(200, R"({"device_kind": ")" + std::string(common::rawValue(kind)) + R"("})"));
        // The string is built from the iterator range, so every byte is copied by count, zero
        // bytes included.
        auto reply = ScriptedReply::text(200, std::string(image.begin(), image.end()));
        reply.contentType = "application/octet-stream";
        cloud->reply("GET", "/api/run/" + std::to_string(run) + "/result/" + libname, reply);
    }

    // Builds for example {"flashRequest": true, "command": "flash", <cloud fields>, "run_id": 7,
    // "libname": "lib-cnn.bin"}. `more` is pasted straight after the libname's closing quote, so
    // it must start with a comma.
    std::string request(const std::string& type, std::int64_t run = kRunId,
                        const std::string& libname = "lib-cnn.bin", const std::string& more = "") const {
        return "{\"" + type + R"(": true, "command": "flash", )" + cloudFields() + R"(, "run_id": )" +
               std::to_string(run) + R"(, "libname": ")" + libname + "\"" + more + "}";
    }

    // The flash replies up to and including the first "COMPLETE" or "ERROR".
    static std::vector<std::string> flashReplies(test_support::WebSocketTestClient& client) {
        std::vector<std::string> replies;
        for (;;) {
            auto reply = test_support::receiveContaining(client, R"("command":"flash")", kReplyWait);
            // A missing reply ends the list with a marker entry instead of failing here, so the
            // caller's equality check prints everything that did arrive.
            if (!reply) {
                replies.push_back("(no reply within the wait)");
                return replies;
            }
            replies.push_back(*reply);
            // Stopping at the first terminal status leaves a later request's replies unread for
            // the next call, so the replies of successive rows on one tab never mix.
            if (reply->find(R"("status":"COMPLETE")") != std::string::npos ||
                reply->find(R"("status":"ERROR")") != std::string::npos) {
                return replies;
            }
        }
    }

    // The reply text as the service must send it, compared byte for byte: no blanks, the flash
    // reply nested in a MESSAGE. `data` is pasted raw, so it must already be JSON.
    static std::string flashReply(const std::string& status, const std::string& data = "{}") {
        return R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":"flash","status":")" +
               status + R"(","data":)" + data + "}}";
    }

    // The message goes inside quotes unescaped, so callers pass any inner quotes already escaped
    // as \", as the expected messages below do.
    static std::string errorReply(const std::string& message, std::int64_t run = kRunId) {
        return flashReply("ERROR",
                          R"({"run_id":)" + std::to_string(run) + R"(,"message":")" + message + R"("})");
    }

    // Where the service writes each downloaded library before a tool runs: a per-user folder,
    // named with the user id, under the service's temporary folder. Every expected tool call gets
    // this path in its IMAGE slot.
    std::string libraryPath() const {
        return (service->temporaryFolder() / ("velko-" + std::to_string(::getuid())) / "library.bin")
            .string();
    }

    std::vector<std::pair<std::string, std::string>> extraEnvironment;
    // Counts starts, so the folders run service1, service2 and so on.
    int services = 0;
};

// A personality with only its kind set; every other member keeps its default.
FirmwarePersonality personality(FirmwareKind kind) {
    FirmwarePersonality firmware;
    firmware.kind = kind;
    return firmware;
}

// The firmware most tests build their images from and compare the flashed boards against.
const FirmwarePersonality kClassification = personality(FirmwareKind::classification);

// The Part's argument lists, "PORT" and "IMAGE" standing for the board's port and library.bin.
struct KindRow {
    DeviceKind kind;
    UsbBoardMode plugged;  // how the board is attached when the flash starts
    // The entries the simulated board must record, in order, for how it was brought into its
    // bootloader; empty when the board needs none.
    std::vector<std::string> entries;
    // The fake tool expected to run last: the one that writes the image.
    std::string tool;
    // Arguments expected on an ordinary machine; `translated` holds those for a translated
    // process.
    std::vector<std::string> intel;
    std::vector<std::string> translated;
};

// One row per board kind flashed over USB. The two machine kinds differ only where the translated
// list drops --reset, the trailing -R or the :leave suffix. The openocd, bossac_fla and
// halden_i3micro_flasher rows use the same list for both.
std::vector<KindRow> kindRows() {
    const std::string st = "0x0483:0x5740,0x0483:0xdf11";
    // Builds a dfu-util write call. The device filter lands at index 1, which the test reads back
    // from the write to build the check calls that come before it.
    auto dfu = [](const std::string& filter, const std::string& address) {
        return std::vector<std::string>{"-d", filter, "-a", "0", "-s", address, "-D", "IMAGE"};
    };
    const std::vector<std::string> bossac{"--erase",    "--port",   "PORT",    "--reset",
                                          "--usb-port", "--verify", "--write", "IMAGE"};
    const std::vector<std::string> bossacM1{"--erase",  "--port",  "PORT", "--usb-port",
                                            "--verify", "--write", "IMAGE"};
    // The IMAGE mark sits inside the braces of the program command, so filled() puts the path
    // there too.
    const std::vector<std::string> nicla{"-f", "interface/cmsis-dap.cfg",
                                         "-f", "target/nrf52.cfg",
                                         "-c", "init",
                                         "-c", "reset init",
                                         "-c", "halt",
                                         "-c", "program {IMAGE} verify reset exit"};
    const std::vector<std::string> flamenco{"-i", "--port=PORT", "-F", "-v", "IMAGE"};
    const std::vector<std::string> halden{"-p", "PORT", "-b", "921600", "-a", "-f", "IMAGE"};
    return {
        {DeviceKind::NANO_33_BLE,
         UsbBoardMode::application,
         {"BOOTLOADER"},
         "bossac_ble.darwin",
         bossac,
         bossacM1},
        {DeviceKind::NANO_33_BLE_REV2, UsbBoardMode::bootloader, {}, "bossac_ble.darwin", bossac, bossacM1},
        {DeviceKind::NANO_33_IOT,
         UsbBoardMode::application,
         {"BOOTLOADER"},
         "bossac_iot.darwin",
         {"--erase", "--reset", "--force_usb_port=true", "--verify", "--write", "IMAGE"},
         {"--erase", "--force_usb_port=true", "--verify", "--write", "IMAGE"}},
        {DeviceKind::QORVO_SAMD51,
         UsbBoardMode::application,
         {"1200"},
         "bossac_qorvo.darwin",
         {"-i", "-d", "-U", "-i", "--port", "PORT", "--offset=0x4000", "-w", "-v", "IMAGE", "-R"},
         {"-i", "-d", "-U", "-i", "--port", "PORT", "--offset=0x4000", "-w", "-v", "IMAGE"}},
        {DeviceKind::STWINKT1,
         UsbBoardMode::application,
         {"1200+150", "RESET"},
         "dfu-util",
         dfu(st, "0x08000000:leave"),
         dfu(st, "0x08000000")},
        {DeviceKind::SENSOR_TILE_BOX,
         UsbBoardMode::application,
         {"1200+110", "RESET"},
         "dfu-util",
         dfu(st, "0x08000000:leave"),
         dfu(st, "0x08000000")},
        {DeviceKind::PNG_STM32L4,
         UsbBoardMode::application,
         {"1200", "RESET"},
         "dfu-util",
         dfu("0x1209:0x6669,0x0483:0xdf11", "0x08000000:leave"),
         dfu("0x1209:0x6669,0x0483:0xdf11", "0x08000000")},
        {DeviceKind::STWINKT1_WIFI,
         UsbBoardMode::dfu,
         {},
         "dfu-util",
         dfu(st, "0x08000000:leave"),
         dfu(st, "0x08000000")},
        {DeviceKind::PNG_STM32WB5MMG,
         UsbBoardMode::dfu,
         {},
         "dfu-util",
         dfu("0x1209:0x6673,0x0483:0xdf11", "0x08000000:leave"),
         dfu("0x1209:0x6673,0x0483:0xdf11", "0x08000000")},
        {DeviceKind::NICLA_SENSE_ME, UsbBoardMode::application, {}, "openocd", nicla, nicla},
        {DeviceKind::HALDEN_I3MICRO, UsbBoardMode::application, {}, "halden_i3micro_flasher", halden, halden},
        {DeviceKind::HALDEN_FLAMENCO, UsbBoardMode::application, {}, "bossac_fla", flamenco, flamenco},
        {DeviceKind::HALDEN_FLAMENCO_ALT, UsbBoardMode::application, {}, "bossac_fla", flamenco, flamenco},
    };
}

// Replaces the first PORT and the first IMAGE inside each argument, within longer arguments too.
// For example, "--port=PORT" with port /dev/a becomes "--port=/dev/a", and "program {IMAGE} verify
// reset exit" gets the library path. A second occurrence in the same argument stays as it is.
std::vector<std::string> filled(std::vector<std::string> arguments, const std::string& port,
                                const std::string& image) {
    for (auto& argument : arguments) {
        for (const auto& [mark, value] :
             {std::pair{std::string("PORT"), port}, std::pair{std::string("IMAGE"), image}}) {
            if (const auto at = argument.find(mark); at != std::string::npos) {
                argument.replace(at, mark.size(), value);
            }
        }
    }
    return arguments;
}

// The port argument of a call ("--port X", "--port=X", "-p X"); empty when it has none.
std::string portOf(const std::vector<std::string>& arguments) {
    // Takes the value after the first "--port" or "-p" that has an argument after it, or the text
    // after the 7-character "--port=" prefix. {"-p", "/dev/a"} and {"--port=/dev/a"} both give
    // "/dev/a"; a trailing "-p" with nothing after it is passed over.
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if ((arguments[index] == "--port" || arguments[index] == "-p") && index + 1 < arguments.size()) {
            return arguments[index + 1];
        }
        if (arguments[index].starts_with("--port=")) {
            return arguments[index].substr(7);
        }
    }
    return "";
}

TEST_F(FlashRequestEndToEnd, EveryBoardKindGetsItsToolWithTheExactArgumentsOnBothMachineKinds) {
    const auto image = makeTestImage(kClassification);
    for (const bool translated : {false, true}) {
        // A bootloader limit of 4.5 s: a DFU board's entry runs a tool, touches and runs a tool again
        // within the limit, and one run of the fake tool alone may take over a second under a sanitizer
        // on a busy machine.
        startFlashService(translated, 0.15);
        // One tab serves every row of a machine kind; reading each row's replies only up to its
        // terminal status keeps the rows apart.
        auto client = browser();
        for (const auto& row : kindRows()) {
            SCOPED_TRACE(std::string(common::rawValue(row.kind)) + (translated ? " translated" : " intel"));
            const bool dfuTool = row.tool == "dfu-util";
            // A translated machine never brings a DFU board into DFU mode: the user has.
            const auto board =
                simulator->usb().plug(row.kind, translated && dfuTool ? UsbBoardMode::dfu : row.plugged);
            // Tool calls pile up across rows and services, so only the calls after this count
            // belong to this row.
            const std::size_t callsBefore = simulator->tools().calls().size();
            cloudRun(row.kind, image);
            ASSERT_TRUE(client.sendText(request("flashRequest")));
            auto replies = flashReplies(client);
            std::vector<std::string> expected{flashReply("START")};
            // Only this one kind on a translated machine adds a manual reset step between START
            // and COMPLETE. The row after it has the same tool and arguments but expects no such
            // message.
            if (translated && row.kind == DeviceKind::HALDEN_FLAMENCO) {
                expected.push_back(flashReply(
                    "MANUAL_DEVICE_RESET",
                    R"({"run_id":7,"message":"To manually reset the device, disconnect the USB connection (and any battery), then reconnect the device."})"));
            }
            expected.push_back(flashReply("COMPLETE"));
            EXPECT_EQ(replies, expected) << service->log();

            const auto calls = simulator->tools().calls();
            ASSERT_GT(calls.size(), callsBefore);
            // The write is the last call. Its port is read back from the call itself, because the
            // simulator picks it; the test then checks that everything else matches the row.
            const auto& write = calls.back();
            EXPECT_EQ(write.tool, row.tool);
            EXPECT_EQ(write.arguments, filled(translated ? row.translated : row.intel,
                                              portOf(write.arguments), libraryPath()));
            // bossac_iot.darwin gets no port argument, so portOf is empty for it. The other bossac
            // tools and the halden_i3micro_flasher tool must get a /dev path.
            if (row.tool != "bossac_iot.darwin" &&
                (row.tool.starts_with("bossac") || row.tool == "halden_i3micro_flasher")) {
                EXPECT_TRUE(portOf(write.arguments).starts_with("/dev/")) << portOf(write.arguments);
            }
            // Every call before the write must be a dfu-util check. Non-DFU kinds have none, so
            // the loop does nothing for them.
            for (std::size_t index = callsBefore; index + 1 < calls.size(); ++index) {
                // Only dfu-util runs before the write: its DFU checks, or "--list" when translated.
                const auto check = translated
                                       ? std::vector<std::string>{"--list"}
                                       : std::vector<std::string>{"-d", write.arguments[1], "-a", "0", "-e"};
                EXPECT_EQ(calls[index].tool, "dfu-util");
                EXPECT_EQ(calls[index].arguments, check);
            }
            // On a translated machine a DFU kind gets no entry at all, so its board must record
            // none; any other case must record the row's entries.
            const bool entered = !(translated && dfuTool);
            const auto entries = entered ? row.entries : std::vector<std::string>{};
            // The board notes a command written just before the close on its next look at the line.
            simulator->usb().waitUntil(
                [&](const std::vector<UsbBoardSnapshot>& boards) {
                    return boards.at(board).entries == entries;
                },
                5s);
            const auto seen = simulator->usb().board(board);
            ASSERT_TRUE(seen);
            EXPECT_EQ(seen->entries, entries);
            // A board needing no entry, or not entered, must never have been opened.
            if (row.entries.empty() || !entered) {
                EXPECT_EQ(seen->opens, 0U) << "a board already where its tool needs it gets no bytes";
            }
            // Unplugged so that the next row's board is the only one attached.
            simulator->usb().unplug(board);
        }
    }
}

TEST_F(FlashRequestEndToEnd, SkipFlashAndEveryFailureAreReportedOnce) {
    startFlashService();
    auto client = browser();
    const auto image = makeTestImage(kClassification);
    // The guidance the service appends to a failed tool run, after its first line.
    const std::string guide =
        " Please make sure the device is set up correctly and try again or email "
        "support@velko.com for personalized support.";
    struct Row {
        std::string label;
        std::function<void()> arrange;
        std::string more;  // further request fields
        std::vector<std::string> expected;
    };
    // Shared across rows: the empty-library row plugs a board, and the tool-failure row unplugs it
    // and plugs another, so the rows must keep this order.
    std::optional<BoardId> board;
    const std::vector<Row> rows{
        {"skip_flash",
         [&] { cloudRun(DeviceKind::NANO_33_BLE, image); },
         R"(, "skip_flash": true)",
         {flashReply("START"), flashReply("COMPLETE")}},
        {"no board kind",
         [&] { cloud->reply("GET", "/api/run/7/device_kind", ScriptedReply::text(404, "no run")); },
         "",
         {flashReply("START"),
          errorReply(
              R"(Failed to get device kind due to error APIError(statusCode: Optional(404), message: \"no run\"))")}},
        {"no library",
         [&] {
             cloudRun(DeviceKind::HALDEN_I3MICRO, image);
             // The same library path is scripted again after cloudRun; the test expects this 404
             // to be the reply the service gets.
             cloud->reply("GET", "/api/run/7/result/lib-cnn.bin", ScriptedReply::text(404, "gone"));
         },
         "",
         {flashReply("START"),
          errorReply(
              R"(Failed to download device binary due to error APIError(statusCode: Optional(404), message: \"gone\"))")}},
        {"no board attached",
         [&] { cloudRun(DeviceKind::HALDEN_I3MICRO, image); },
         "",
         {flashReply("START"),
          errorReply(
              R"(Failed to flash device due to error flashFailed(message: \"Could not get device path\"))")}},
        {"an empty library",
         [&] {
             board = simulator->usb().plug(DeviceKind::NANO_33_BLE, UsbBoardMode::application);
             // An empty image: the service must refuse it before it puts the board into its
             // bootloader, which the check after the loop confirms.
             cloudRun(DeviceKind::NANO_33_BLE, {});
         },
         "",
         {flashReply("START"),
          errorReply(
              R"(Failed to flash device due to error flashFailed(message: \"The firmware image is empty or missing\"))")}},
        {"the tool fails",
         [&] {
             // Relies on the previous row having set board.
             simulator->usb().unplug(*board);
             board = simulator->usb().plug(DeviceKind::HALDEN_I3MICRO, UsbBoardMode::application);
             cloudRun(DeviceKind::HALDEN_I3MICRO, image);
             // Exit status 1 with this output. The reply carries only the service's fixed message;
             // the tool's own text is checked in the service's output after the loop.
             simulator->tools().overrideReply("halden_i3micro_flasher", ToolReply{1, "Cannot open port\n"});
         },
         "",
         {flashReply("START"),
          errorReply(R"(Failed to flash device due to error flashFailed(message: \"    Failed to flash.)" +
                     guide + R"(\"))")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto requestsBefore = cloud->requests().size();
        row.arrange();
        ASSERT_TRUE(client.sendText(request("flashRequest", kRunId, "lib-cnn.bin", row.more)));
        EXPECT_EQ(flashReplies(client), row.expected) << service->log();
        // With skip_flash the service reads the board kind and downloads nothing, so the cloud
        // sees exactly one new request.
        if (row.label == "skip_flash") {
            EXPECT_EQ(cloud->requests().size(), requestsBefore + 1) << "only the board kind is read";
        }
    }
    // The board of the empty library was never forced into its bootloader.
    EXPECT_TRUE(simulator->usb().board(0)->entries.empty());
    // The tool's output reaches the service's log even though the reply to the tab leaves it out.
    EXPECT_TRUE(servicePrinted("Failed to flash.. Flasher response: Cannot open port"));
    // Nothing more arrives after the single ERROR of each row.
    EXPECT_FALSE(test_support::receiveContaining(client, R"("command":"flash")", 500ms));
}

TEST_F(FlashRequestEndToEnd, ABoardThatNeverAnswersOrNeverStopsTalkingIsNotConnectedAfterTheLimit) {
    // 0.01 is a fifth of the default scale, so the bootloader limit here is 0.3 s.
    startFlashService(false, 0.01);
    auto client = browser();
    const auto image = makeTestImage(kClassification);
    // A firmware that never answers. The second pass uses the classification firmware, which keeps
    // talking instead.
    FirmwarePersonality silent;
    silent.fault = BoardFault::silence;
    for (const auto& firmware : {silent, kClassification}) {
        SCOPED_TRACE(firmware.kind == FirmwareKind::classification ? "chatters" : "silent");
        const auto board =
            simulator->usb().plug(DeviceKind::NANO_33_BLE, UsbBoardMode::application, firmware);
        // The board ignores what it is sent, so neither firmware ever reaches its bootloader, and
        // the service gives up at the limit.
        simulator->usb().ignoreCommands(board);
        cloudRun(DeviceKind::NANO_33_BLE, image);
        ASSERT_TRUE(client.sendText(request("flashRequest")));
        EXPECT_EQ(
            flashReplies(client),
            (std::vector<std::string>{
                flashReply("START"),
                errorReply(
                    R"(Failed to flash device due to error flashFailed(message: \"Device not connected\"))")}));
        // Exactly one open: the service tried once and did not reopen the port once the limit had
        // passed.
        EXPECT_EQ(simulator->usb().board(board)->opens, 1U);
        simulator->usb().unplug(board);
    }
}

TEST_F(FlashRequestEndToEnd, TwoFlashesRunOneAfterTheOtherEachWithItsOwnImage) {
    startFlashService();
    const auto latency = personality(FirmwareKind::latency);
    const auto first = simulator->usb().plug(DeviceKind::HALDEN_I3MICRO, UsbBoardMode::application);
    const auto second = simulator->usb().plug(DeviceKind::HALDEN_FLAMENCO, UsbBoardMode::application);
    // Different runs, libnames and sizes (200000 and 300000 bytes) let each tool's output show
    // which image it read.
    cloudRun(DeviceKind::HALDEN_I3MICRO, makeTestImage(kClassification, 200000), 7, "a.bin");
    cloudRun(DeviceKind::HALDEN_FLAMENCO, makeTestImage(latency, 300000), 8, "b.bin");
    // Held replies keep the first tool running, so the second flash has to wait behind it.
    simulator->tools().holdReplies(true);
    auto one = browser();
    auto two = browser();
    ASSERT_TRUE(one.sendText(request("flashRequest", 7, "a.bin")));
    ASSERT_TRUE(two.sendText(request("flashRequest", 8, "b.bin")));
    ASSERT_TRUE(simulator->tools().waitForArrivals(1, kReplyWait));
    // Both libraries are downloaded; the second waits for the first tool while it is held.
    ASSERT_TRUE(test_support::eventuallySees([&] { return service->output(); },
                                             [](const std::string& output) {
                                                 return test_support::occurrences(
                                                            output, "Writing library to disk...") == 2;
                                             },
                                             "both libraries on their way to disk", kReplyWait));
    simulator->tools().holdReplies(false);
    // Only the last reply matters here: the COMPLETE or ERROR that ends each flash.
    const auto done = [](test_support::WebSocketTestClient& client) {
        return flashReplies(client).back();
    };
    EXPECT_EQ(done(one), flashReply("COMPLETE"));
    EXPECT_EQ(done(two), flashReply("COMPLETE"));
    // Each board ends with the firmware of its own image, so neither flash wrote the other's
    // library over the shared library.bin.
    EXPECT_EQ(simulator->usb().board(first)->firmware, kClassification);
    EXPECT_EQ(simulator->usb().board(second)->firmware, latency);
    // Each tool found its own image whole in library.bin.
    const auto calls = simulator->tools().calls();
    ASSERT_EQ(calls.size(), 2U);
    std::multiset<std::string> written;
    for (const auto& call : calls) {
        // Each fake tool's first output line names the byte count it read, such as "Write 200000
        // bytes to flash". A multiset is used because the test does not fix which flash ran first.
        written.insert(call.reply.output.substr(0, call.reply.output.find('\n')));
    }
    EXPECT_EQ(written,
              (std::multiset<std::string>{"Write 200000 bytes to flash", "Write 300000 bytes to flash"}));
}

TEST_F(FlashRequestEndToEnd, AHangingToolIsStoppedAndAClosedConnectionEndsItsTool) {
    startFlashService(false, 0.005);  // a tool limit of 1.5 s
    simulator->usb().plug(DeviceKind::HALDEN_I3MICRO, UsbBoardMode::application);
    cloudRun(DeviceKind::HALDEN_I3MICRO, makeTestImage(kClassification));
    // Held runs are answered with a failure, so the board stays where it is.
    simulator->tools().overrideReply("halden_i3micro_flasher", ToolReply{1, "held\n"});
    // While held, the tool keeps running until the service stops it at its limit.
    simulator->tools().holdReplies(true);
    {
        auto client = browser();
        ASSERT_TRUE(client.sendText(request("flashRequest")));
        const auto replies = flashReplies(client);
        EXPECT_EQ(
            replies.back().substr(0, 120),
            errorReply(R"(Failed to flash device due to error flashFailed(message: \"    Failed to flash.)")
                .substr(0, 120));
        // 1500 ms is the tool limit at scale 0.005, which puts it at 300 s unscaled.
        EXPECT_TRUE(servicePrinted("HaldenFlasher still runs after 1500 ms; stopping it"));
    }
    simulator->tools().holdReplies(false);
    // A service whose limit (15 s) leaves no doubt about what ends the next run, however busy the machine.
    startFlashService(false, 0.05);
    simulator->tools().holdReplies(true);
    {
        auto client = browser();
        ASSERT_TRUE(client.sendText(request("flashRequest")));
        // Two arrivals in total: the run under the first service still counts, because calls are
        // recorded across services.
        ASSERT_TRUE(simulator->tools().waitForArrivals(2, kReplyWait)) << service->output();
        // Closing the tab while its tool is held must end that tool.
        client.close();
    }
    // The tool ends with the connection, long before its limit.
    const std::string failure = "Failed to flash device due to error";
    EXPECT_TRUE(test_support::eventuallyContains([&] { return service->output(); }, failure, kReplyWait));
    simulator->tools().holdReplies(false);
    const auto output = service->output();
    // One failure and no limit message: the close ended the tool, not the 15 s limit.
    EXPECT_EQ(test_support::occurrences(output, failure), 1U) << output;
    EXPECT_EQ(test_support::occurrences(output, "still runs after"), 0U) << output;
}

// A flash's tool belongs to the tab that asked for the flash. While the tool runs (held until told),
// what another tab does leaves it running, and the flash succeeds once the tool is let go; the tab's own
// handshake, a message of its past the size limit or its close end the tool at once.
TEST_F(FlashRequestEndToEnd, AToolBelongsToTheTabThatStartedItsFlash) {
    using Clock = std::chrono::steady_clock;
    startFlashService(false, 0.1);  // a tool limit of 30 s: no row waits for it
    simulator->usb().plug(DeviceKind::HALDEN_I3MICRO, UsbBoardMode::application);
    cloudRun(DeviceKind::HALDEN_I3MICRO, makeTestImage(kClassification));
    // 5 MiB of text, which the rows expect the service to refuse as past its message size limit.
    const std::string pastTheLimit(5U * 1024U * 1024U, 'x');
    // Another tab that does `what` and is gone, its connection closed by the service or by itself,
    // before the row goes on.
    const auto otherTab = [&](const std::function<void(test_support::WebSocketTestClient&)>& what) {
        auto other = browser();
        what(other);
        other.close();
        // A fatal assertion inside this lambda returns only from the lambda; the row carries on.
        ASSERT_TRUE(other.waitForEnd(kReplyWait));
    };
    enum class Tool { runsOn, ends };
    struct Row {
        const char* label;
        std::function<void(test_support::WebSocketTestClient& tab)> meanwhile;
        Tool tool;
        // How long the tool may take to end after the tab acts; only the close row has a tighter
        // bound, 2 s.
        std::chrono::milliseconds endBound;
    };
    const std::vector<Row> rows{
        {"another tab opens, handshakes and closes",
         [&](auto&) {
             otherTab([](auto& other) {
                 ASSERT_TRUE(other.sendText(R"({"buildNumber": 0})"));
                 ASSERT_TRUE(test_support::receiveContaining(other, "\"handshake\"", kReplyWait));
             });
         },
         Tool::runsOn, kReplyWait},
        {"another tab sends a message past the size limit",
         [&](auto&) {
             otherTab([&](auto& other) {
                 other.sendText(pastTheLimit);
                 ASSERT_TRUE(other.waitForClose(kReplyWait));
             });
         },
         Tool::runsOn, kReplyWait},
        {"the tab's own handshake",
         [](auto& tab) {
             ASSERT_TRUE(tab.sendText(R"({"buildNumber": 0})"));
             ASSERT_TRUE(test_support::receiveContaining(tab, "\"handshake\"", kReplyWait));
         },
         Tool::ends, kReplyWait},
        {"a message of the tab past the size limit", [&](auto& tab) { tab.sendText(pastTheLimit); },
         Tool::ends, kReplyWait},
        {"the tab closes", [](auto& tab) { tab.close(); }, Tool::ends, 2000ms},
    };
    const std::string failed = "Failed to flash device due to error";
    // runs counts tool starts across rows, because arrivals pile up. ended counts runs ended while
    // held, which must grow only in the rows where the tool ends.
    std::size_t runs = 0;
    std::size_t ended = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        simulator->tools().holdReplies(true);
        auto tab = browser();
        ASSERT_TRUE(tab.sendText(request("flashRequest")));
        ASSERT_TRUE(simulator->tools().waitForArrivals(++runs, kReplyWait)) << service->output();
        // Taken after the tool has started, so the recorded time covers only the reaction to the
        // tab's action.
        const auto acted = Clock::now();
        row.meanwhile(tab);
        if (row.tool == Tool::runsOn) {
            simulator->tools().holdReplies(false);
            EXPECT_EQ(flashReplies(tab).back(), flashReply("COMPLETE"));
            // The tool let go here finished normally, so the count of runs ended while held must
            // not change.
            EXPECT_EQ(simulator->tools().endsWhileHeld(), ended);
            continue;
        }
        const bool toolEnded = simulator->tools().waitForEndsWhileHeld(++ended, row.endBound);
        // Writes the reaction time, in microseconds, as a property of the test in gtest's report.
        RecordProperty(
            std::string(row.label) + ": tool_ended_us",
            std::to_string(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - acted).count()));
        EXPECT_TRUE(toolEnded) << service->output();
        simulator->tools().holdReplies(false);
        // The service's failure lines must reach the number of ended runs: one per ending row.
        EXPECT_TRUE(test_support::eventuallySees(
            [&] { return test_support::occurrences(service->output(), failed); },
            [&](std::size_t failures) { return failures == ended; }, "the flash to fail", kReplyWait));
    }
    const auto output = service->output();
    // None of the rows may reach the 30 s tool limit.
    EXPECT_EQ(test_support::occurrences(output, "still runs after"), 0U) << output;
}

TEST_F(FlashRequestEndToEnd, AWifiFlashSucceedsOnlyWhenTheBoardComesBackInTheRightMode) {
    startFlashService();
    auto client = browser();
    const auto collecting = personality(FirmwareKind::dataCollection);
    // The board starts in data collection firmware and connects to the service by itself.
    auto& board = simulator->addWifiBoard(6012, collecting);
    ASSERT_TRUE(board.waitUntil([](const WifiBoardSnapshot& state) { return state.connected; }, kReplyWait));
    ASSERT_TRUE(serviceKnowsTheWifiBoard()) << service->output();
    struct Row {
        std::string label;
        FirmwarePersonality library;
        std::string libname;
        std::string last;
    };
    const std::string reset = "Failed to flash device, please reset the device manually and try again.";
    // The wrong mode row sends a data collection image under the classification libname. The board
    // comes back in a mode the service does not expect for that libname, and the reply is the
    // manual reset error.
    const std::vector<Row> rows{
        {"classification library", kClassification, "lib-cnn.bin", flashReply("COMPLETE")},
        {"data collection library", collecting, "datacollection.bin", flashReply("COMPLETE")},
        {"wrong mode", collecting, "lib-cnn.bin", errorReply(reset)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Counts the transfers so far, so each row checks that exactly one more image arrived,
        // with the size it was sent: 5000 bytes.
        const auto images = board.snapshot().imageSizes.size();
        const auto image = makeTestImage(row.library, 5000);
        cloudRun(DeviceKind::STWINKT1_WIFI, image, kRunId, row.libname);
        ASSERT_TRUE(client.sendText(request("flashWifiRequest", kRunId, row.libname)));
        const auto replies = flashReplies(client);
        EXPECT_EQ(replies.front(), flashReply("START"));
        EXPECT_EQ(replies.back(), row.last) << service->log();
        const auto seen = board.snapshot();
        ASSERT_EQ(seen.imageSizes.size(), images + 1);
        EXPECT_EQ(seen.imageSizes.back(), image.size());
    }
}

// Right after the transfer another host takes the board port before the board is back, so the board is
// turned away once; the wait lets the host go when it closes (by itself, or dropped by the service for
// bytes without a mode marker) and takes the board when it comes back in its new mode.
TEST_F(FlashRequestEndToEnd, AWifiFlashWaitsPastAHostThatHoldsTheBoardPortWithoutAMode) {
    startFlashService(false, 0.1);
    auto client = browser();
    const auto collecting = personality(FirmwareKind::dataCollection);
    // The 300 ms before the board reconnects leaves time for the squatter to take the board port
    // first.
    auto& board = simulator->addWifiBoard(6012, collecting, WifiBoardOptions{.reconnectDelay = 300ms});
    ASSERT_TRUE(board.waitUntil([](const WifiBoardSnapshot& state) { return state.connected; }, kReplyWait));
    ASSERT_TRUE(serviceKnowsTheWifiBoard()) << service->output();
    struct Row {
        std::string label;
        FirmwarePersonality library;
        std::string libname;
        std::string squatterSends;  // empty: the host closes by itself
    };
    const std::vector<Row> rows{
        {"a host that closes", kClassification, "lib-cnn.bin", ""},
        {"a host dropped for bytes without a marker", collecting, "datacollection.bin",
         std::string(200, 'A')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto before = board.snapshot();
        cloudRun(DeviceKind::STWINKT1_WIFI, makeTestImage(row.library, 5000), kRunId, row.libname);
        ASSERT_TRUE(client.sendText(request("flashWifiRequest", kRunId, row.libname)));
        // The transfer has arrived and the board has dropped its connection to restart.
        ASSERT_TRUE(board.waitUntil(
            [&](const WifiBoardSnapshot& state) {
                return state.imageSizes.size() == before.imageSizes.size() + 1 && !state.connected;
            },
            kReplyWait));
        // Another host connects to the board port before the board is back.
        auto squatter = WifiTestBoard::connect(6012);
        ASSERT_TRUE(squatter);
        // A connection count above the one before the flash shows the board tried to come back
        // while the squatter held the port.
        ASSERT_TRUE(board.waitUntil(
            [&](const WifiBoardSnapshot& state) { return state.connections > before.connections; },
            kReplyWait))
            << "the board did not try to come back";
        if (row.squatterSends.empty()) {
            squatter->close();
        } else {
            // 200 bytes with no mode marker, for which the service must drop this host.
            ASSERT_TRUE(squatter->send(row.squatterSends));
            EXPECT_TRUE(squatter->waitForClose(kReplyWait));
        }
        // In both rows the flash completes once the board reconnects in its new mode.
        EXPECT_EQ(flashReplies(client).back(), flashReply("COMPLETE")) << service->output();
    }
}

TEST_F(FlashRequestEndToEnd, AWifiBoardThatNeverComesBackIsAResetTimeout) {
    // At 0.01 the wait for the board to return is short, so the reset timeout arrives quickly.
    startFlashService(false, 0.01);
    auto client = browser();
    WifiBoardOptions once;
    // The board connects once and never again after the transfer.
    once.reconnect = false;
    auto& board = simulator->addWifiBoard(6012, personality(FirmwareKind::dataCollection), once);
    ASSERT_TRUE(board.waitUntil([](const WifiBoardSnapshot& state) { return state.connected; }, kReplyWait));
    ASSERT_TRUE(serviceKnowsTheWifiBoard()) << service->output();
    cloudRun(DeviceKind::STWINKT1_WIFI, makeTestImage(kClassification, 5000));
    ASSERT_TRUE(client.sendText(request("flashWifiRequest")));
    EXPECT_EQ(
        flashReplies(client).back(),
        errorReply(
            "Failed to flash device due to reset timeout. Please manually reset the device and try again."))
        << service->output() << "the board saw: " << board.stateJson().dump();
    EXPECT_TRUE(servicePrinted("WIFI: failed to get wifi connection, ask user to manually reset device"));
    // Without a board at all the connection is not active.
    ASSERT_TRUE(client.sendText(request("flashWifiRequest")));
    EXPECT_EQ(flashReplies(client).back(), errorReply("Failed to flash device, connection is not active."));
}

}  // namespace
}  // namespace brisel::test

namespace brisel::test {
namespace {

TEST_F(FlashRequestEndToEnd, OpenOcdIsLookedForInOrderAndATranslatedMachineWantsManualDfuMode) {
    // The first candidate location is present, so the lookup returns it.
    EXPECT_EQ(workflows::OpenOcd::path(), std::filesystem::path("/usr/local/bin/openocd"));
    std::filesystem::remove("/usr/local/bin/openocd");
    // A tmpfs over /opt gives a writable place for the later candidate, which gets a copy of the
    // fake tool.
    ASSERT_EQ(::mount("tmpfs", "/opt", "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    std::filesystem::create_directories("/opt/homebrew/bin");
    std::filesystem::copy_file(BRISEL_FAKE_FLASH_TOOL, "/opt/homebrew/bin/openocd");
    // An openocd at /usr/bin comes before the /opt copy in the lookup, so the expected path
    // depends on whether it exists.
    const bool debianOpenOcd = std::filesystem::exists("/usr/bin/openocd");
    EXPECT_EQ(workflows::OpenOcd::path(),
              std::filesystem::path(debianOpenOcd ? "/usr/bin/openocd" : "/opt/homebrew/bin/openocd"));
    const auto image = folder.path() / "image.bin";
    const auto bytes = makeTestImage(kClassification);
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Only with nothing at /usr/bin does removing the /opt copy leave no openocd, so the
    // not-installed error is checked only then.
    if (!debianOpenOcd) {
        std::filesystem::remove("/opt/homebrew/bin/openocd");
        EXPECT_EQ(workflows::OpenOcd::flash(image, DeviceKind::NICLA_SENSE_ME).error(),
                  workflows::FlasherError::flashFailed("OpenOcd not installed"));
    }

    // The flashers run in this process, not in the service, so the simulator's variables are set
    // here and held for the rest of the test.
    std::vector<std::unique_ptr<test_support::ScopedEnvironment>> environment;
    for (const auto& [name, value] : simulator->environment()) {
        environment.push_back(std::make_unique<test_support::ScopedEnvironment>(name, value));
    }
    // Makes the translated-process query report 1 for the rest of the test.
    common::ScopedTranslatedProcessQuery translated([] { return std::int64_t{1}; });
    const auto board = simulator->usb().plug(DeviceKind::STWINKT1, UsbBoardMode::application);
    // The board is still in application mode, so on a translated machine the flasher refuses
    // instead of putting the board into DFU mode.
    EXPECT_EQ(
        workflows::DfuUtil::flash(image, DeviceKind::STWINKT1).error(),
        workflows::FlasherError::flashFailed("Must manually set the device to DFU mode for M1 Macbook"));
    // The refusal comes before any bytes reach the board; dfu-util ran once, only to list devices.
    EXPECT_EQ(simulator->usb().board(board)->opens, 0U);
    ASSERT_EQ(simulator->tools().calls().size(), 1U);
    EXPECT_EQ(simulator->tools().calls()[0].arguments, std::vector<std::string>{"--list"});
}

// openocd reads the image path as one Tcl word in braces, whatever blanks and Tcl characters it holds;
// a path that braces cannot quote is refused before any tool runs.
TEST_F(FlashRequestEndToEnd, OpenOcdGetsTheImagePathInTclBracesOrRefusesAPathTheyCannotQuote) {
    std::vector<std::unique_ptr<test_support::ScopedEnvironment>> environment;
    for (const auto& [name, value] : simulator->environment()) {
        environment.push_back(std::make_unique<test_support::ScopedEnvironment>(name, value));
    }
    const auto board = simulator->usb().plug(DeviceKind::NICLA_SENSE_ME, UsbBoardMode::application);
    std::size_t flashes = 0;
    const auto bytes = makeTestImage(kClassification);
    test_support::LogCapture log;
    // Blanks, $, square brackets and a semicolon are quotable inside braces. A lone brace, a
    // backslash or a line break is not, so those four paths are refused.
    const std::vector<std::pair<std::string, bool>> rows{{"with blanks", true},  {"tcl $x [y]; z", true},
                                                         {"brace {b", false},    {"brace b}", false},
                                                         {"back\\slash", false}, {"line\nbreak", false}};
    for (const auto& [name, quotable] : rows) {
        SCOPED_TRACE(name);
        // Each name becomes a folder, so the image path holds the name's characters.
        const auto image = folder.path() / name / "library.bin";
        std::filesystem::create_directories(image.parent_path());
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A flashed board restarts: the probe finds it once it is back.
        ASSERT_TRUE(simulator->usb().waitUntil(
            [&](const std::vector<UsbBoardSnapshot>& boards) {
                // restarts equal to the flashes done so far means the board is back from every
                // earlier flash and has a device path again.
                return boards.at(board).restarts == flashes && boards.at(board).devicePath.has_value();
            },
            kReplyWait));
        const std::size_t callsBefore = simulator->tools().calls().size();
        const auto flashed = workflows::OpenOcd::flash(image, DeviceKind::NICLA_SENSE_ME);
        if (quotable) {
            ASSERT_TRUE(flashed.has_value()) << flashed.error().message;
            // The board records the path openocd programmed, which must equal the image path
            // unchanged.
            EXPECT_EQ(simulator->usb().board(board)->imagesFlashed.back(), image.string());
            ++flashes;
            continue;
        }
        // A refused path gets the usual failure prefix, and no tool runs for it.
        EXPECT_EQ(flashed.error().message.substr(0, 20), "    Failed to flash.");
        EXPECT_EQ(simulator->tools().calls().size(), callsBefore) << "the tool ran";
    }
    // One log line for each refused path: four of the six rows.
    EXPECT_EQ(log.count("cannot be handed to openocd: its path holds a brace, a backslash or a line break. "
                        "Point TMPDIR at a folder whose path holds none of them and flash again."),
              4U);
}

}  // namespace
}  // namespace brisel::test
