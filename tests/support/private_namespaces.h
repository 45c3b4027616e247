// The command line that runs a test's shell script in namespaces of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace brisel::test_support {

// Runs `script` with bash, its standard output and error into `output`, in a user, mount, network and
// PID namespace of its own (`unshare -rmnpf --kill-child --mount-proc`): only a loopback of its own, a
// /proc of its own, and mounts nobody else sees. The script is the first process of its PID namespace,
// so every process it starts (servers, buses, the service) ends when it ends, and when `limit` passes
// or the test is killed, which ends unshare and with it the script.
inline std::string privateNamespaceCommand(const std::filesystem::path& script,
                                           const std::filesystem::path& output, std::chrono::seconds limit) {
    return "timeout " + std::to_string(limit.count()) + " unshare -rmnpf --kill-child --mount-proc bash '" +
           script.string() + "' >'" + output.string() + "' 2>&1";
}

}  // namespace brisel::test_support
