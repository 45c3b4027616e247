// The fake flashing tools: each records its exact arguments, checks the port or device it is given and
// writes the image onto the simulated board, which then runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/board_simulator.h"
#include "support/file_contents.h"
#include "support/private_namespaces.h"
#include "support/shell_command.h"
#include "support/simulated_flash_tools.h"
#include "support/temporary_folder.h"

namespace brisel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using common::DeviceKind;
using test_support::readText;

// Upper bound for each wait on the simulated boards. The fixture's re-enumeration delay is 50 ms,
// so this limit is reached only when a board never gets to the awaited state.
constexpr auto kWait = 10s;

// Writes the bytes unchanged in binary mode and replaces any earlier file at the path.
void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Only the kind is set; every other field keeps its default. Each flashing test expects a flashed
// board to end up running this kind.
FirmwarePersonality latencyFirmware() {
    FirmwarePersonality firmware;
    firmware.kind = FirmwareKind::latency;
    return firmware;
}

class FlashToolsTest : public testing::Test {
  protected:
    // The short re-enumeration delay makes boards that change mode reappear quickly. library.bin
    // holds the image every flashing test writes. An ASSERT failure here ends SetUp before the
    // image exists.
    void SetUp() override {
        UsbBoardSimulatorOptions options;
        options.reenumerationDelay = 50ms;
        auto created = BoardSimulator::create(folder.path(), options);
        ASSERT_TRUE(created) << created.error();
        simulator = std::move(*created);
        image = folder.path() / "library.bin";
        writeFile(image, makeTestImage(latencyFirmware()));
    }

    // Returns a snapshot taken after the wait, so its devicePath belongs to the awaited mode. A
    // failed wait is recorded, but the snapshot is still returned.
    UsbBoardSnapshot plugAndWait(DeviceKind kind, UsbBoardMode mode) {
        const BoardId board = simulator->usb().plug(kind, mode);
        EXPECT_TRUE(simulator->usb().waitUntil([&](const auto& boards) { return boards[board].mode == mode; },
                                               kWait));
        return *simulator->usb().board(board);
    }

    // Succeeds only when all three hold: application mode, the expected firmware kind, and a
    // device path again. That state comes after the board is flashed, rebooted and re-enumerated.
    bool waitForFirmware(BoardId board, FirmwareKind kind) {
        return simulator->usb().waitUntil(
            [&](const auto& boards) {
                return boards[board].mode == UsbBoardMode::application &&
                       boards[board].firmware.kind == kind && boards[board].devicePath.has_value();
            },
            kWait);
    }

    // Declared before simulator, so the simulator is destroyed first while its folder still
    // exists.
    test_support::TemporaryFolder folder;
    std::unique_ptr<BoardSimulator> simulator;
    fs::path image;
};

// The text is not escaped, so it must contain no single quote. None of the paths or arguments used
// here do.
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// A script bind-mounts a fake /usr/local, runs every tool through the symlinks, and prints each
// exit status. The test then checks that the simulator recorded the same calls in the same order,
// with the same statuses the shell saw.
TEST_F(FlashToolsTest, ToolsUnderTheBindMountedUsrLocalRecordTheirExactArguments) {
    const auto ble = plugAndWait(DeviceKind::NANO_33_BLE, UsbBoardMode::bootloader);
    const auto flamenco = plugAndWait(DeviceKind::HALDEN_FLAMENCO, UsbBoardMode::application);
    const std::string i = image.string();
    const std::string velko = "/usr/local/opt/velko/";
    struct Run {
        std::string tool;  // path inside the namespace
        std::vector<std::string> arguments;
        int exitStatus;
    };
    // The expected statuses are what the simulated tools answer for these boards. Only the two
    // calls aimed at the plugged boards succeed, and dfu-util fails with 74.
    const std::vector<Run> runs{
        {velko + "bossac_ble.darwin",
         {"--erase", "--port", *ble.devicePath, "--reset", "--usb-port", "--verify", "--write", i},
         0},
        {velko + "bossac_fla", {"-i", "--port=" + *flamenco.devicePath, "-F", "-v", i}, 0},
        {velko + "bossac_iot.darwin",
         {"--erase", "--reset", "--force_usb_port=true", "--verify", "--write", i},
         1},
        {velko + "bossac_qorvo.darwin",
         {"-i", "-d", "-U", "-i", "--port", "/dev/ttyACM9", "--offset=0x4000", "-w", "-v", i, "-R"},
         1},
        {velko + "dfu-util", {"-d", "0x0483:0x5740,0x0483:0xdf11", "-a", "0", "-e"}, 74},
        {velko + "halden_i3micro_flasher", {"-p", "/dev/ttyACM9", "-b", "921600", "-a", "-f", i}, 1},
        {"/usr/local/bin/openocd",
         {"-f", "interface/cmsis-dap.cfg", "-f", "target/nrf52.cfg", "-c", "init", "-c", "reset init", "-c",
          "halt", "-c", "program " + i + " verify reset exit"},
         1},
    };
    const fs::path usrLocal = folder.path() / "usrlocal";
    fs::create_directories(usrLocal / "opt/velko");
    fs::create_directories(usrLocal / "bin");
    // Every tool name is a symlink to the one fake binary. The recorded tool is the file name it
    // was started under, as checked below.
    for (const auto name : kFlashToolNames) {
        fs::create_symlink(BRISEL_FAKE_FLASH_TOOL, usrLocal / "opt/velko" / std::string(name));
    }
    fs::create_symlink(BRISEL_FAKE_FLASH_TOOL, usrLocal / "bin/openocd");
    const fs::path script = folder.path() / "tools.sh";
    {
        std::ofstream out(script);
        // "exit 90" sets a failed mount apart from a tool failure. The exported socket path is how
        // each tool reaches the simulator. Each tool line is followed by an echo of its status.
        out << "set -u\n"
            << "mount --bind " << quoted(usrLocal.string()) << " /usr/local || exit 90\n"
            << "export BRISEL_SIM_TOOL_SOCKET=" << quoted(simulator->tools().socketPath().string()) << "\n";
        for (const auto& run : runs) {
            out << quoted(run.tool);
            for (const auto& argument : run.arguments) {
                out << " " << quoted(argument);
            }
            out << "; echo \"status $?\"\n";
        }
    }
    const fs::path out = folder.path() / "tools.out";
    // The script runs through a private-namespace command with a 60 s limit, and all its output
    // goes to out.
    const std::string command = test_support::privateNamespaceCommand(script, out, std::chrono::seconds(60));

    // Without set -e, a failing tool only prints its status, so zero here means the script itself
    // ran to its end.
    ASSERT_EQ(runShell(command), 0) << readText(out);
    const auto calls = simulator->tools().calls();
    ASSERT_EQ(calls.size(), runs.size()) << readText(out);
    std::string statuses;
    for (std::size_t n = 0; n < runs.size(); ++n) {
        EXPECT_EQ(calls[n].tool, fs::path(runs[n].tool).filename().string());
        EXPECT_EQ(calls[n].arguments, runs[n].arguments) << calls[n].tool;
        EXPECT_EQ(calls[n].reply.exitStatus, runs[n].exitStatus)
            << calls[n].tool << ": " << calls[n].reply.output;
        // Builds the expected status lines in the order of runs, to compare with what the shell
        // printed.
        statuses += "status " + std::to_string(runs[n].exitStatus) + "\n";
    }
    std::string printed;
    std::istringstream lines(readText(out));
    // Tool output is interleaved with the echoes, so only the status lines are kept.
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("status ")) {
            printed += line + "\n";
        }
    }
    EXPECT_EQ(printed, statuses) << readText(out);
    EXPECT_TRUE(waitForFirmware(ble.id, FirmwareKind::latency));
    // The bootloader board received exactly one image: the one written in SetUp.
    EXPECT_EQ(simulator->usb().board(ble.id)->imagesFlashed, std::vector<std::string>{i});
    EXPECT_TRUE(waitForFirmware(flamenco.id, FirmwareKind::latency));
}

// env -u removes the variable even if the test process itself has it set.
TEST_F(FlashToolsTest, ToolWithoutTheSimulatorSocketSaysWhatToDo) {
    const fs::path out = folder.path() / "alone.out";
    const std::string command = "env -u BRISEL_SIM_TOOL_SOCKET '" + std::string(BRISEL_FAKE_FLASH_TOOL) +
                                "' >'" + out.string() + "' 2>&1";
    EXPECT_EQ(runShell(command), 2);
    EXPECT_NE(readText(out).find("BRISEL_SIM_TOOL_SOCKET is not set"), std::string::npos);
}

TEST_F(FlashToolsTest, ChosenReplyIsPrintedAndExitedWith) {
    // The override is keyed by tool name, so the symlink below must be named bossac_fla to pick it
    // up. The quoted 'two words' must arrive as one argument.
    simulator->tools().overrideReply("bossac_fla", ToolReply{3, "chosen text\n"});
    const fs::path tool = folder.path() / "bossac_fla";
    fs::create_symlink(BRISEL_FAKE_FLASH_TOOL, tool);
    const fs::path out = folder.path() / "chosen.out";
    const std::string command = "BRISEL_SIM_TOOL_SOCKET='" + simulator->tools().socketPath().string() +
                                "' '" + tool.string() + "' -x 'two words' >'" + out.string() + "'";

    EXPECT_EQ(runShell(command), 3);
    EXPECT_EQ(readText(out), "chosen text\n");
    ASSERT_EQ(simulator->tools().calls().size(), 1U);
    EXPECT_EQ(simulator->tools().calls()[0].arguments, (std::vector<std::string>{"-x", "two words"}));
}

TEST_F(FlashToolsTest, DfuBoardIsListedFlashedAndLeavesDfuModeWithTheImage) {
    const auto board = plugAndWait(DeviceKind::STWINKT1, UsbBoardMode::dfu);
    auto& boards = simulator->usb();
    const std::string filter = "0x0483:0x5740,0x0483:0xdf11";

    // The listing finds the board by its DFU ID. After flashing with ":leave", the board returns
    // to application mode, so a second listing prints nothing.
    const auto listing = runSimulatedTool(boards, "dfu-util", {"--list"});
    const auto check = runSimulatedTool(boards, "dfu-util", {"-d", filter, "-a", "0", "-e"});
    const auto flash = runSimulatedTool(
        boards, "dfu-util", {"-d", filter, "-a", "0", "-s", "0x08000000:leave", "-D", image.string()});

    EXPECT_EQ(listing.exitStatus, 0);
    EXPECT_NE(listing.output.find("Found DFU: [0483:df11]"), std::string::npos);
    EXPECT_EQ(check.exitStatus, 0);
    EXPECT_EQ(flash.exitStatus, 0) << flash.output;
    EXPECT_TRUE(waitForFirmware(board.id, FirmwareKind::latency));
    EXPECT_EQ(runSimulatedTool(boards, "dfu-util", {"--list"}).output, "");
}

TEST_F(FlashToolsTest, ToolsRefuseAPortOfTheWrongBoardOrMode) {
    const auto ble = plugAndWait(DeviceKind::NANO_33_BLE, UsbBoardMode::application);
    auto& boards = simulator->usb();

    // An application-mode port is refused by the bootloader tool. A BLE port is refused by a tool
    // for another kind. An unknown tool name exits 2. Nothing may be flashed in any of these
    // cases.
    const auto wrongMode = runSimulatedTool(boards, "bossac_ble.darwin",
                                            {"--erase", "--port", *ble.devicePath, "--reset", "--usb-port",
                                             "--verify", "--write", image.string()});
    const auto wrongKind =
        runSimulatedTool(boards, "halden_i3micro_flasher",
                         {"-p", *ble.devicePath, "-b", "921600", "-a", "-f", image.string()});
    const auto unknown = runSimulatedTool(boards, "bossac", {});

    EXPECT_EQ(wrongMode.exitStatus, 1);
    EXPECT_NE(wrongMode.output.find("No device found on " + *ble.devicePath), std::string::npos);
    EXPECT_EQ(wrongKind.exitStatus, 1);
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_TRUE(simulator->usb().board(ble.id)->imagesFlashed.empty());
}

TEST_F(FlashToolsTest, StateJsonNamesBoardsAndToolCalls) {
    const auto board = plugAndWait(DeviceKind::QORVO_SAMD51, UsbBoardMode::bootloader);
    // Overriding a reply records no tool call, so toolCalls stays empty.
    simulator->tools().overrideReply("openocd", ToolReply{0, ""});
    const auto state = simulator->stateJson();
    ASSERT_EQ(state["usbBoards"].size(), 1U);
    EXPECT_EQ(state["usbBoards"][0]["kind"], "QORVO_SAMD51");
    EXPECT_EQ(state["usbBoards"][0]["mode"], "bootloader");
    EXPECT_EQ(state["usbBoards"][0]["devicePath"], *board.devicePath);
    EXPECT_EQ(state["usbBoards"][0]["ids"], "0x239A:0x0021");
    EXPECT_TRUE(state["toolCalls"].empty());
    EXPECT_TRUE(state["wifiBoards"].empty());
}

}  // namespace
}  // namespace brisel::test
