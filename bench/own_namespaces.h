// Benchmarks of the real service run themselves again inside a private network and mount namespace
// (`unshare -rmn`), so that the service's fixed ports are their own and nothing of the machine's ports
// or devices is touched.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Returns at once when the environment variable `insideVariable` is set (the program already runs
// inside). Otherwise sets it and runs this program again with `arguments` under `prefix` (such as
// {"env", "LD_PRELOAD=libumockdev-preload.so.0"}) and `unshare -rmn`, in place of this process; exits
// when that cannot be done.
inline void runInOwnNamespaces(std::string_view insideVariable, std::vector<std::string> prefix,
                               const std::vector<std::string>& arguments) {
    const std::string variable(insideVariable);
    if (std::getenv(variable.c_str()) != nullptr) {
        return;
    }
    setenv(variable.c_str(), "1", 1);
    std::vector<std::string> command = std::move(prefix);
    command.insert(command.end(),
                   {"unshare", "-rmn", std::filesystem::read_symlink("/proc/self/exe").string()});
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : command) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    execvp(pointers[0], pointers.data());
    std::fprintf(stderr, "cannot run itself in namespaces of its own: %s did not start (%s)\n",
                 command[0].c_str(), std::strerror(errno));
    std::exit(1);
}
