/*
 * Tests ChildProcess with real programs under /bin: spawning, exit statuses, timed waits, SIGTERM
 * and which descriptors the child gets. It also tests RunningProcessManager, which holds one
 * in-flight process and terminates the one it drops, logging each drop. Its reserve() and hold()
 * pair lets a clear or an owner's end that arrives while a process is starting still end that
 * process. Owners are compared by pointer, so the tests use shared_ptr<int> values purely as
 * identities.
 */
#include "common/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "common/running_process_manager.h"
#include "support/log_capture.h"

namespace brisel::common {
namespace {

using namespace std::chrono_literals;

constexpr auto kSoon = 20s;

// A failed spawn is a non-fatal expectation carrying the error message; nullptr is returned so
// that callers can ASSERT on the result.
std::shared_ptr<ChildProcess> start(const std::string& program, std::vector<std::string> arguments,
                                    OutputHandling output = OutputHandling::inherit) {
    SpawnOptions options;
    options.executable = program;
    options.arguments = std::move(arguments);
    options.standardOutput = output;
    auto child = ChildProcess::spawn(options);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
    return child ? *child : nullptr;
}

// Sleeps for 30s, longer than any check here waits, so each exit seen in these tests comes from a
// signal.
std::shared_ptr<ChildProcess> startSleep() {
    return start("/bin/sleep", {"30"});
}

// Reads until read returns 0 at end of file, or -1 on error, appending only the bytes actually
// read.
std::string readAll(FileDescriptor fd) {
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(fd.get(), buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// While the child runs, exitStatus is empty; terminate reports that it signalled, and the exit is
// recorded as SIGTERM.
TEST(ChildProcessTest, TerminateEndsARunningChildWithSigterm) {
    auto child = startSleep();
    ASSERT_TRUE(child);
    EXPECT_EQ(child->description(),
              "<ChildProcess pid=" + std::to_string(child->pid()) + " path=/bin/sleep>");
    EXPECT_FALSE(child->exitStatus().has_value());
    EXPECT_EQ(child->terminate(), TerminateResult::signalled);
    EXPECT_EQ(child->waitForExit(kSoon), (ProcessExit{ExitKind::killedBySignal, SIGTERM}));
}

// Once waitForExit has reaped the child, terminate reports alreadyExited and sends nothing, and
// the exit status is still available.
TEST(ChildProcessTest, ReapedChildIsNeverSignalled) {
    auto child = start("/bin/sh", {"-c", "exit 3"});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->waitForExit(kSoon), (ProcessExit{ExitKind::exited, 3}));
    EXPECT_EQ(child->terminate(), TerminateResult::alreadyExited);
    EXPECT_EQ(child->exitStatus(), (ProcessExit{ExitKind::exited, 3}));
}

TEST(ChildProcessTest, WaitForExitTimesOutWhileTheChildRuns) {
    auto child = startSleep();
    ASSERT_TRUE(child);
    // A 10ms wait on a running child returns no status; the child is then terminated so the test
    // does not leave it running.
    EXPECT_FALSE(child->waitForExit(10ms).has_value());
    child->terminate();
    EXPECT_TRUE(child->waitForExit(kSoon).has_value());
}

// The error carries the errno from the failed start (ENOENT) and a message built from the path and
// strerror text.
TEST(ChildProcessTest, MissingProgramIsAnError) {
    SpawnOptions options;
    options.executable = "/nonexistent/flasher";
    auto child = ChildProcess::spawn(options);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().errorNumber, ENOENT);
    EXPECT_EQ(child.error().message, "cannot start /nonexistent/flasher: No such file or directory");
}

// The probe runs in the child and tests whether the parent's descriptor number exists there.
// Expecting "closed" requires spawn to close inherited descriptors even without close-on-exec.
TEST(ChildProcessTest, PipedOutputIsReadableAndOurDescriptorsStayClosed) {
    // A descriptor opened without close-on-exec, as a careless library might.
    FileDescriptor leaky(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaky.valid());
    std::string probe =
        "echo hello; test -e /proc/self/fd/" + std::to_string(leaky.get()) + " && echo leaked || echo closed";
    auto child = start("/bin/sh", {"-c", probe}, OutputHandling::pipe);
    ASSERT_TRUE(child);
    FileDescriptor output = child->takeStandardOutput();
    ASSERT_TRUE(output.valid());
    // Standard output can be taken only once; standard error was not piped, so it yields an
    // invalid descriptor.
    EXPECT_FALSE(child->takeStandardOutput().valid());
    EXPECT_FALSE(child->takeStandardError().valid());
    EXPECT_EQ(readAll(std::move(output)), "hello\nclosed\n");
    EXPECT_EQ(child->waitForExit(kSoon), (ProcessExit{ExitKind::exited, 0}));
}

// Holding the first process logs nothing. Replacing it with the second sends the first SIGTERM and
// logs it once, while the second keeps running until the holder is cleared.
TEST(RunningProcessManagerTest, ReplacingTerminatesTheHeldProcessAndLogsIt) {
    test_support::LogCapture capture;
    RunningProcessManager manager;
    auto first = startSleep();
    auto second = startSleep();
    ASSERT_TRUE(first && second);

    manager.setInFlightProcess(first);
    EXPECT_EQ(capture.count("Terminating process"), 0u);
    manager.setInFlightProcess(second);
    EXPECT_EQ(manager.inFlightProcess(), second);
    EXPECT_EQ(first->waitForExit(kSoon), (ProcessExit{ExitKind::killedBySignal, SIGTERM}));
    EXPECT_EQ(capture.count("] info: Terminating process " + first->description()), 1u);
    EXPECT_FALSE(second->exitStatus().has_value());

    manager.setInFlightProcess(nullptr);
    EXPECT_EQ(manager.inFlightProcess(), nullptr);
    EXPECT_TRUE(second->waitForExit(kSoon).has_value());
}

TEST(RunningProcessManagerTest, ClearingAnEmptyHolderLogsNothing) {
    test_support::LogCapture capture;
    RunningProcessManager manager;
    manager.setInFlightProcess(nullptr);
    EXPECT_TRUE(capture.lines().empty());
}

// Dropping a process that has already exited is still logged, but it is not signalled: its status
// stays a normal exit with code 0.
TEST(RunningProcessManagerTest, EndedProcessIsLoggedButNotSignalled) {
    test_support::LogCapture capture;
    RunningProcessManager manager;
    auto ended = start("/bin/true", {});
    ASSERT_TRUE(ended);
    ASSERT_TRUE(ended->waitForExit(kSoon).has_value());
    manager.setInFlightProcess(ended);
    manager.setInFlightProcess(nullptr);
    EXPECT_EQ(capture.count("Terminating process " + ended->description()), 1u);
    EXPECT_EQ(ended->terminate(), TerminateResult::alreadyExited);
    EXPECT_EQ(ended->exitStatus(), (ProcessExit{ExitKind::exited, 0}));
}

// A connection that closes while a tool is being started: the tool is ended as soon as it runs, not
// held until its time limit.
TEST(RunningProcessManagerTest, AClearWhileAProcessStartsEndsItAndOtherwiseItIsHeld) {
    test_support::LogCapture capture;
    RunningProcessManager manager;
    // When the holder is cleared between reserve() and hold(), hold returns false, terminates the
    // child and leaves nothing held. Without the clear, the child is held until cleared
    // explicitly.
    for (const bool clearedWhileStarting : {true, false}) {
        SCOPED_TRACE(clearedWhileStarting ? "cleared while starting" : "not cleared");
        auto place = manager.reserve();
        if (clearedWhileStarting) {
            manager.setInFlightProcess(nullptr);
        }
        auto child = startSleep();
        ASSERT_TRUE(child);
        EXPECT_EQ(manager.hold(std::move(place), child), !clearedWhileStarting);
        if (clearedWhileStarting) {
            EXPECT_EQ(manager.inFlightProcess(), nullptr);
            EXPECT_EQ(child->waitForExit(kSoon), (ProcessExit{ExitKind::killedBySignal, SIGTERM}));
            EXPECT_EQ(capture.count("] info: Terminating process " + child->description()), 1u);
        } else {
            EXPECT_EQ(manager.inFlightProcess(), child);
            EXPECT_FALSE(child->exitStatus().has_value());
            manager.setInFlightProcess(nullptr);
            EXPECT_TRUE(child->waitForExit(kSoon).has_value());
        }
    }
}

// A process belongs to the connection that started it: the end of that connection's process ends it,
// held or still starting; the end of another's leaves it alone. A new process replaces the held one
// whoever owns either.
TEST(RunningProcessManagerTest, AnOwnersEndStopsOnlyItsOwnProcessHeldOrStarting) {
    // Only tab's end is ever requested, either between reserve() and hold() or after hold(). hold
    // returns false only for the tab's own process ended while starting.
    const auto tab = std::make_shared<int>(1);
    const auto otherTab = std::make_shared<int>(2);
    struct Row {
        const char* label;
        std::shared_ptr<int> owner;
        bool endedWhileStarting;  // the end comes between reserve() and hold()
        bool ends;
    };
    const std::vector<Row> rows{
        {"held, the tab's own", tab, false, true},
        {"held, another tab's", otherTab, false, false},
        {"starting, the tab's own", tab, true, true},
        {"starting, another tab's", otherTab, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test_support::LogCapture capture;
        RunningProcessManager manager;
        auto place = manager.reserve(row.owner);
        if (row.endedWhileStarting) {
            manager.endProcessOf(tab);
        }
        auto child = startSleep();
        ASSERT_TRUE(child);
        const bool held = manager.hold(std::move(place), child);
        if (!row.endedWhileStarting) {
            manager.endProcessOf(tab);
        }
        EXPECT_EQ(held, !(row.ends && row.endedWhileStarting));
        EXPECT_EQ(capture.count("] info: Terminating process " + child->description()), row.ends ? 1U : 0U);
        if (row.ends) {
            EXPECT_EQ(manager.inFlightProcess(), nullptr);
            EXPECT_EQ(child->waitForExit(kSoon), (ProcessExit{ExitKind::killedBySignal, SIGTERM}));
            continue;
        }
        EXPECT_EQ(manager.inFlightProcess(), child);
        auto replacement = startSleep();
        ASSERT_TRUE(replacement);
        // The replacement is reserved under tab and replaces the child of either owner. Ending
        // tab's process then stops the replacement and leaves nothing held.
        EXPECT_TRUE(manager.hold(manager.reserve(tab), replacement));
        EXPECT_EQ(child->waitForExit(kSoon), (ProcessExit{ExitKind::killedBySignal, SIGTERM}));
        manager.endProcessOf(tab);
        EXPECT_EQ(replacement->waitForExit(kSoon), (ProcessExit{ExitKind::killedBySignal, SIGTERM}));
        EXPECT_EQ(manager.inFlightProcess(), nullptr);
    }
}

// Four threads spawn and install a child at once. Afterwards exactly one child is held and still
// running at the 50ms check, and the other three each exited with SIGTERM.
TEST(RunningProcessManagerTest, ConcurrentReplacementsLeaveExactlyOneRunning) {
    RunningProcessManager manager;
    constexpr std::size_t kThreads = 4;
    std::vector<std::shared_ptr<ChildProcess>> children(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            children[index] = startSleep();
            manager.setInFlightProcess(children[index]);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    auto held = manager.inFlightProcess();
    ASSERT_TRUE(held);
    std::size_t running = 0;
    for (const auto& child : children) {
        ASSERT_TRUE(child);
        if (child == held) {
            EXPECT_FALSE(child->waitForExit(50ms).has_value());
            ++running;
        } else {
            EXPECT_EQ(child->waitForExit(kSoon), (ProcessExit{ExitKind::killedBySignal, SIGTERM}));
        }
    }
    EXPECT_EQ(running, 1u);
    manager.setInFlightProcess(nullptr);
    EXPECT_TRUE(held->waitForExit(kSoon).has_value());
}

}  // namespace
}  // namespace brisel::common
