/*
 * Runs one external flashing tool to the end and turns its outcome into exit status 0 or a
 * FlasherError. runFlasherTool first reserves a slot in the shared running-process manager under
 * the current workflow's owner, then starts the tool and puts the child into that slot. A bounded
 * tail buffer collects the output and notes the DFU marker. After bounded waits for the exit and
 * for the output to drain, the exit kind, the status and the kept text decide the result.
 */
#include "workflows/flash/flasher_tool_run.h"

#include <memory>
#include <string_view>

#include "common/logger.h"
#include "common/running_process_manager.h"
#include "common/time_scale.h"
#include "common/utf8.h"
#include "common/utilities.h"
#include "workflows/flash/shell_command.h"
#include "workflows/flash/tool_output_tail.h"
#include "workflows/workflow_threads.h"

namespace brisel::workflows {
namespace {

// The text of a DFU listing that names a board in DFU mode.
constexpr std::string_view kDfuFoundText = "Found DFU:";

// Waits for the tool's exit; stops it when it outlives the limit. None: not even SIGKILL ended it
// within its grace.
std::optional<common::ProcessExit> awaitToolExit(common::ChildProcess& child, std::string_view flasherName) {
    // Escalates in three steps: the scaled run limit, then terminate with a grace, then kill with
    // a grace. An empty result after the last step makes the run fail.
    if (auto exit = child.waitForExit(common::scaled(kToolRunLimit))) {
        return exit;
    }
    common::logger().error(std::string(flasherName) + " still runs after " +
                           std::to_string(common::scaled(kToolRunLimit).count()) + " ms; stopping it");
    child.terminate();
    if (auto exit = child.waitForExit(common::scaled(kToolStopGrace))) {
        return exit;
    }
    child.kill();
    return child.waitForExit(common::scaled(kToolStopGrace));
}

}  // namespace

tl::expected<int, FlasherError> runFlasherTool(std::string_view flasherName,
                                               const std::optional<std::filesystem::path>& path,
                                               const std::vector<std::string>& args) {
    if (!path) {
        return tl::unexpected(FlasherError::flashFailed(notInstalledText(flasherName)));
    }
    // Keeps only the last kToolOutputLimit bytes but remembers whether the DFU marker appeared
    // anywhere in the stream; it is shared with the output callback handed to shell.
    auto output = std::make_shared<ToolOutputTail>(kToolOutputLimit, std::string(kDfuFoundText));
    auto& inFlight = common::RunningProcessManager::shared();
    // Taken before the start: the workflow's connection that closes while the tool starts still ends it.
    const common::ProcessOwner owner = processOwnerOfThisWorkflow();
    auto place = inFlight.reserve(owner);
    auto tool = shell(*path, args, std::nullopt, std::nullopt,
                      [output](std::span<const std::uint8_t> chunk) { output->append(chunk); });
    if (!tool) {
        // Only this workflow's tools end: another tab's tool, starting or running, runs on.
        inFlight.endProcessOf(owner);
        return tl::unexpected(FlasherError::flashFailed(setUpGuideText()));
    }
    inFlight.hold(std::move(place), tool->child());
    const auto exit = awaitToolExit(*tool->child(), flasherName);
    // Draining before reading the tail means output written just before the exit is judged too.
    tool->waitForOutputEnd(kToolOutputDrainLimit);
    const auto kept = output->kept();
    if (kept.cut()) {
        common::logger().info(std::string(flasherName) + " wrote " + std::to_string(kept.totalBytes) +
                              " bytes of output; only its last " + std::to_string(kept.text.size()) +
                              " bytes are kept.");
    }
    const std::string& text = kept.text;
    // A missing exit (the tool outlived even the kill's grace), a death by signal or any nonzero
    // status all count as failure.
    const bool succeeded = exit && exit->kind == common::ExitKind::exited && exit->value == 0;
    if (!succeeded) {
        const bool readable = !text.empty() && common::isValidUtf8(text);
        std::string summary(kFailedToFlashSummary);
        if (!readable) {
            summary += kNoFlasherOutputText;
        }
        // Output that is not valid UTF-8 is logged as nil instead of as raw bytes.
        common::logger().info(summary + ". Flasher response: " + (common::isValidUtf8(text) ? text : "nil"));
        return tl::unexpected(FlasherError::flashFailed(failedToFlashText(summary)));
    }
    // Only a bare listing call where common::isM1() holds needs the marker. For example, args
    // {"--list"} exiting 0 without "Found DFU:" fails with the manual DFU text.
    if (args.size() == 1 && args.front() == "--list" && common::isM1()) {
        if (!common::isValidUtf8(text) || !kept.watchedSeen) {
            return tl::unexpected(FlasherError::flashFailed(std::string(kManualDfuModeText)));
        }
    }
    return 0;
}

}  // namespace brisel::workflows
