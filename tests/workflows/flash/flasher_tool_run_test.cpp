// Running a flashing tool: the texts of every outcome, the bound on a tool that never ends, and what a
// child of the service gets (input, output, working folder, descriptors).
#include "workflows/flash/flasher_tool_run.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>

#include "common/child_process.h"
#include "common/paths.h"
#include "common/running_process_manager.h"
#include "common/time_scale.h"
#include "common/utilities.h"
#include "support/log_capture.h"
#include "support/temporary_folder.h"
#include "workflows/flash/shell_command.h"

namespace brisel::workflows {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh temporary folder for its tool scripts and a capture of the log lines
// written while it runs.
class FlasherToolRunTest : public ::testing::Test {
  protected:
    // An executable shell script with `body`.
    std::filesystem::path tool(const std::string& body) {
        // The counter gives every script of a test its own file name, so a later tool never
        // overwrites an earlier one.
        const auto path = folder.path() / ("tool" + std::to_string(++tools));
        // The stream is a temporary, so it is closed and its text flushed before the permissions
        // change and before any run executes the file.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        // Owner read, write and execute; the shebang line makes the file runnable as a shell
        // script.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    test_support::TemporaryFolder folder;
    test_support::LogCapture log;
    // Number of scripts made so far in this test.
    int tools = 0;
};

TEST_F(FlasherToolRunTest, EveryOutcomeHasItsText) {
    const std::string guide =
        " Please make sure the device is set up correctly and try again or email "
        "support@velko.com for personalized support.";
    struct Row {
        std::string label;
        std::string body;
        std::optional<std::string> message;  // none: success
        std::string logLine;
    };
    // Each row gives a script body, the expected failure message (none for success) and a text the
    // log must contain. The rows show that standard error counts as output and that a signal
    // ending fails like a non-zero status. They also show that output that is not UTF-8 counts as
    // no data and is logged as nil. The success row's log text is never checked.
    const std::vector<Row> rows{
        {"success", "echo Done; exit 0", std::nullopt, ""},
        {"status 1 with output", "echo 'No device found'; exit 1", "    Failed to flash." + guide,
         "Failed to flash.. Flasher response: No device found\n"},
        {"status 1 without output", "exit 1", "    Failed to flash. No data recieved from flashing." + guide,
         "Failed to flash. No data recieved from flashing.. Flasher response: "},
        {"standard error only", "echo 'probe lost' >&2; exit 3", "    Failed to flash." + guide,
         "Flasher response: probe lost\n"},
        {"not UTF-8", "printf '\\377\\376'; exit 1",
         "    Failed to flash. No data recieved from flashing." + guide, "Flasher response: nil"},
        {"ended by a signal", "echo half; kill -KILL $$", "    Failed to flash." + guide,
         "Flasher response: half\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto result = runFlasherTool("Bossac", tool(row.body), {"--write", "image.bin"});
        if (!row.message) {
            EXPECT_TRUE(result.has_value());
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), FlasherError::flashFailed(*row.message));
        EXPECT_TRUE(log.contains(row.logLine));
    }
}

// A tool that cannot start ends no other tab's tool, even one still on its way.
TEST_F(FlasherToolRunTest, AMissingToolIsNotInstalledOrCannotStart) {
    // The manager is shared by the whole service, so a reservation made for another owner stands
    // for a tab whose tool is still starting.
    auto& inFlight = common::RunningProcessManager::shared();
    const auto otherTab = std::make_shared<int>(0);
    auto otherTool = inFlight.reserve(otherTab);
    // No tool path at all gives the not-installed message without trying to start anything.
    const auto absent = runFlasherTool("OpenOcd", std::nullopt, {"-c", "init"});
    EXPECT_EQ(absent.error(), FlasherError::flashFailed("OpenOcd not installed"));
    // A path that does not exist fails at start; the failure is logged once with that path, and
    // the user gets the set-up guide text.
    const auto missing = runFlasherTool("DfuUtil", folder.path() / "no-such-tool", {"--list"});
    EXPECT_EQ(missing.error(), FlasherError::flashFailed(
                                   "Please make sure the set up guide was followed and try again or email "
                                   "support@velko.com for personalized support."));
    EXPECT_EQ(
        log.count("Failed to start task " + (folder.path() / "no-such-tool").string() + " due to error "),
        1U);
    // Neither failed start left a process held in the manager.
    EXPECT_EQ(inFlight.inFlightProcess(), nullptr);

    auto sleeper = common::ChildProcess::spawn({"/bin/sleep",
                                                {"30"},
                                                std::nullopt,
                                                common::OutputHandling::inherit,
                                                common::OutputHandling::inherit,
                                                common::InputHandling::inherit,
                                                std::nullopt});
    ASSERT_TRUE(sleeper);
    inFlight.hold(std::move(otherTool), *sleeper);
    EXPECT_EQ(inFlight.inFlightProcess(), *sleeper);
    // No termination was logged, so the failed starts did not end the other owner's reservation.
    EXPECT_EQ(log.count("Terminating process "), 0U);
    // Ending by owner reaches the process held under that reservation and stops it with SIGTERM,
    // which the wait below checks.
    inFlight.endProcessOf(otherTab);
    EXPECT_EQ((*sleeper)->waitForExit(10s), (common::ProcessExit{common::ExitKind::killedBySignal, SIGTERM}));
}

// Without the translated-process query, an empty listing still succeeds. Once the query answers 1,
// a `--list` run succeeds only if its output holds the DFU line. The `-l` run passes with the same
// empty output, so only the `--list` spelling is judged.
TEST_F(FlasherToolRunTest, TheDfuListingCountsOnlyOnATranslatedMachine) {
    const auto empty = tool("echo 'nothing here'");
    const auto found = tool("echo 'Found DFU: [0483:df11]'");
    EXPECT_TRUE(runFlasherTool("DfuUtil", empty, {"--list"}).has_value());
    // The override makes the query answer 1 until this object goes out of scope at the end of the
    // test.
    common::ScopedTranslatedProcessQuery translated([] { return std::int64_t{1}; });
    EXPECT_TRUE(runFlasherTool("DfuUtil", found, {"--list"}).has_value());
    EXPECT_EQ(runFlasherTool("DfuUtil", empty, {"--list"}).error(),
              FlasherError::flashFailed("Must manually set the device to DFU mode for M1 Macbook"));
    EXPECT_TRUE(runFlasherTool("DfuUtil", empty, {"-l"}).has_value());
}

TEST_F(FlasherToolRunTest, AToolThatNeverEndsIsStoppedAtTheLimitAndItsPidNeverSignalledAgain) {
    ASSERT_TRUE(common::setTimeScale(0.001));  // a limit of 300 ms, a grace of 3 ms
    // The script ignores SIGTERM and loops forever, so only a stronger signal after the grace ends
    // it, and the exit kind checked below is killed by signal.
    const auto stubborn = tool("trap '' TERM\necho waiting\nwhile :; do sleep 1; done");
    const auto result = runFlasherTool("HaldenFlasher", stubborn, {});
    // The scale is restored before any assertion can stop the test, so a failure here leaves later
    // tests at normal speed.
    ASSERT_TRUE(common::setTimeScale(1.0));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message.substr(0, 20), "    Failed to flash.");
    EXPECT_TRUE(log.contains("HaldenFlasher still runs after 300 ms; stopping it"));
    // The stopped tool stays held with its exit already collected, so terminating it again reports
    // alreadyExited instead of signalling a pid that could belong to another process by then.
    const auto held = common::RunningProcessManager::shared().inFlightProcess();
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->exitStatus().has_value());
    EXPECT_EQ(held->exitStatus()->kind, common::ExitKind::killedBySignal);
    EXPECT_EQ(held->terminate(), common::TerminateResult::alreadyExited);
}

TEST_F(FlasherToolRunTest, AChildGetsItsInputWholeAndNothingElseOfTheService) {
    // A socket of the service, inheritable on purpose: the child must still not see it.
    int sockets[2];
    // socketpair sets no close-on-exec flag, so these descriptors reach any child unless the
    // spawning code closes them itself.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    std::mutex mutex;
    std::string output;
    // Chunks may arrive on another thread, so the collected text is appended and later read under
    // the mutex.
    auto collect = [&](std::span<const std::uint8_t> chunk) {
        std::lock_guard lock(mutex);
        output.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    };
    const std::string large(1 << 20, 'x');
    // The first output line is wc's byte count of what the child read. The descriptor listing goes
    // to standard error, and the "socket:" check below looks for it in the same collected text.
    auto child = shell("/bin/sh", {"-c", "head -c 1048577 | wc -c; ls -l /proc/self/fd/ >&2"}, large,
                       std::nullopt, collect);
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(child->child()->waitForExit(30s).has_value());
    // Waits for the end of output as well as the exit, since chunks may still be delivered after
    // the child ends.
    ASSERT_TRUE(child->waitForOutputEnd(10s));
    ::close(sockets[0]);
    ::close(sockets[1]);
    std::lock_guard lock(mutex);
    EXPECT_EQ(output.substr(0, output.find('\n')), "1048577");
    // A socket descriptor shows in the /proc listing as a link to "socket:[...]", so none may
    // appear.
    EXPECT_EQ(output.find("socket:"), std::string::npos) << output;

    // The working folder `~/work` is taken relative to homeFolder(), so that folder must exist
    // first.
    std::filesystem::create_directories(common::homeFolder() / "work");
    std::string where;
    auto inHome =
        shell("/bin/sh", {"-c", "pwd; cat"}, std::nullopt, "~/work",
              [&](std::span<const std::uint8_t> chunk) { where.append(chunk.begin(), chunk.end()); });
    ASSERT_NE(inHome, nullptr);
    // `cat` ends at once: without input text the child reads /dev/null.
    ASSERT_TRUE(inHome->child()->waitForExit(30s).has_value());
    ASSERT_TRUE(inHome->waitForOutputEnd(10s));
    // Drops the handle before reading `where`, which the callback appends to without a lock.
    inHome.reset();
    EXPECT_EQ(where, (common::homeFolder() / "work").string() + "\n");
}

// Only the end of a long output is held, cut at a character; the DFU text counts anywhere in it.
TEST_F(FlasherToolRunTest, OfALongOutputTheLastMebibyteIsJudgedAndLoggedAndTheCutIsSaid) {
    // 2,400,010 bytes of which the first kept byte is inside a character.
    const auto verbose =
        tool("printf a; yes 'é' | head -n 1200000 | tr -d '\\n'; printf '\\nthe end\\n'; exit 1");
    // The output is 1 + 1,200,000 × 2 + 9 = 2,400,010 bytes. Its last mebibyte, 1,048,576 bytes,
    // starts at offset 1,351,434, the second byte of a two-byte character. Dropping that byte
    // leaves the 1,048,575 bytes expected below, starting on a whole character.
    ASSERT_FALSE(runFlasherTool("Bossac", verbose, {}).has_value());
    EXPECT_TRUE(log.contains("Bossac wrote 2400010 bytes of output; only its last 1048575 bytes are kept."));
    const auto lines = log.lines();
    const auto failure = std::find_if(lines.begin(), lines.end(), [](const auto& line) {
        return line.text.find("Flasher response: ") != std::string::npos;
    });
    ASSERT_NE(failure, lines.end());
    // 18 is the length of "Flasher response: ", so `response` is exactly the kept output as
    // logged.
    const std::string response = failure->text.substr(failure->text.find("Flasher response: ") + 18);
    EXPECT_EQ(response.size(), 1048575U);
    EXPECT_TRUE(response.starts_with("\xC3\xA9"));
    EXPECT_TRUE(response.ends_with("\nthe end\n"));

    common::ScopedTranslatedProcessQuery translated([] { return std::int64_t{1}; });
    // The DFU line comes first and is followed by 3,000,000 bytes, which push it out of the kept
    // mebibyte. The run still succeeds, so the line is matched anywhere in the whole output.
    const auto listing = tool("echo 'Found DFU: [0483:df11]'; head -c 3000000 /dev/zero | tr '\\0' x");
    EXPECT_TRUE(runFlasherTool("DfuUtil", listing, {"--list"}).has_value());
}

}  // namespace
}  // namespace brisel::workflows
