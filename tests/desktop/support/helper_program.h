// A helper program that a desktop test starts and talks to through its standard input and output.
//
// Started with posix_spawn rather than QProcess: QProcess starts its child with a vfork-like clone, and
// until the exec the child runs Qt's code on this process's memory. Under ThreadSanitizer that code goes
// through the sanitizer's interceptors with the state of the thread that started it, which then loses
// the order it had recorded between this process's own threads and reports races that are not there.
// posix_spawn's child runs only the C library's internal calls before the exec.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::desktop_test {

class HelperProgram {
  public:
    // How the program ended: by a signal (`crashed`, `value` is the signal) or with an exit status.
    struct Ending {
        bool crashed = false;
        int value = 0;
        bool operator==(const Ending&) const = default;
    };

    // Starts `program` with `arguments`, its standard input and output connected to this object, its
    // standard error shared with the test. A failed start fails the current test.
    HelperProgram(const std::string& program, const std::vector<std::string>& arguments);
    // Kills the program when it still runs and waits for it.
    ~HelperProgram();
    HelperProgram(const HelperProgram&) = delete;
    HelperProgram& operator=(const HelperProgram&) = delete;

    pid_t pid() const { return process; }
    // Waits until the program has written `lines` lines (or ended, or `bound` passed) and returns all
    // it wrote so far.
    std::string waitForLines(std::size_t lines, std::chrono::milliseconds bound = std::chrono::seconds(30));
    // Writes `text` to its standard input; false when it cannot take it.
    bool write(std::string_view text);
    // Closes its standard input (it reads the end of its input).
    void closeInput();
    // Waits for its end, at most `bound`; none when it still runs then.
    std::optional<Ending> waitForEnd(std::chrono::milliseconds bound = std::chrono::seconds(60));

  private:
    pid_t process = -1;
    int channel = -1;  // our end of its standard input and output
    bool outputOpen = true;
    int watch = -1;  // a pidfd: readable once it ended
    std::string written;
    std::optional<Ending> ending;
};

}  // namespace brisel::desktop_test
