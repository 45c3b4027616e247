/*
 * Formats each log line and sends it either into the logger's shared buffer of held lines or
 * straight to standard output and the file. A thread-local pointer, set and restored by
 * HeldLogLines, marks which logger the calling thread holds lines for, so holds of different
 * loggers nest and unwind in order. handOver runs under one mutex and drains the held buffer
 * before the new line, so both outputs get lines in the same order.
 */
#include "common/logger.h"

#include <utility>

#include "common/paths.h"
#include "common/standard_output.h"

namespace brisel::common {

namespace {

// The logger whose lines the calling thread holds (see HeldLogLines), or null.
thread_local Logger* heldLogger = nullptr;

}  // namespace

Logger::Logger(std::string label, LogLevels logThreshold, std::optional<std::filesystem::path> filePath)
    : loggerLabel(std::move(label)), threshold(logThreshold) {
    standardOutput();  // created first, so that it outlives the global logger, whose file may still print
    if (filePath) {
        fileStream = std::make_unique<FileStream>(std::move(*filePath));
    }
}

void Logger::commonLog(LogLevels level, std::string_view message) {
    // Levels compare by raw value, so a threshold of info lets info through and drops debug.
    if (level < threshold) {
        return;
    }
    std::string_view name = levelName(level);
    std::string line;
    // "[" + time stamp + "] " + name + ": " + message
    line.reserve(1 + kLogTimestampLength + 2 + name.size() + 2 + message.size());
    line.push_back('[');
    appendLogTimestamp(line, std::chrono::system_clock::now());
    line.append("] ");
    line.append(name);
    line.append(": ");
    line.append(message);

    // The sink is copied under the lock and called outside it, so a sink replaced meanwhile stays
    // alive for this call and setCaptureSink never waits on a slow sink.
    std::shared_ptr<const LogCaptureSink> sink;
    {
        std::lock_guard lock(sinkMutex);
        sink = captureSink;
    }
    if (sink) {
        (*sink)(level, line);
    }
    // Only lines for the logger this thread holds are held; lines for any other logger go out at
    // once, after whatever is held.
    if (heldLogger == this) {
        hold(line);
    } else {
        handOver(&line);
    }
}

void Logger::hold(std::string_view line) {
    bool overLimit = false;
    {
        std::lock_guard lock(heldMutex);
        heldLines.append(line);
        heldLines.push_back('\n');
        ++heldCount;
        // The release store pairs with the acquire loads in handOver and holdsLines, so a reader
        // that sees true also sees the appended lines.
        linesHeld.store(true, std::memory_order_release);
        overLimit = heldLines.size() > kHeldLogLinesLimit;
    }
    if (overLimit) {
        handOver(nullptr);
    }
}

void Logger::handOver(const std::string* line) {
    std::lock_guard order(handOverMutex);
    if (linesHeld.load(std::memory_order_acquire)) {
        std::string lines;
        std::uint64_t count = 0;
        {
            std::lock_guard lock(heldMutex);
            lines.swap(heldLines);
            count = std::exchange(heldCount, 0);
            linesHeld.store(false, std::memory_order_relaxed);
        }
        standardOutput().printLines(lines, count);
        if (fileStream) {
            fileStream->writeLines(lines, count);
        }
    }
    if (line != nullptr) {
        printLine(*line);
        if (fileStream) {
            fileStream->write(*line);
        }
    }
}

Logger::~Logger() {
    handOver(nullptr);
}

void Logger::setCaptureSink(LogCaptureSink sink) {
    std::shared_ptr<const LogCaptureSink> installed;
    if (sink) {
        installed = std::make_shared<const LogCaptureSink>(std::move(sink));
    }
    std::lock_guard lock(sinkMutex);
    captureSink = std::move(installed);
}

void Logger::flush() {
    handOver(nullptr);
    if (fileStream) {
        fileStream->flush();
    }
    // Last: the file's own failure messages are printed on standard output.
    standardOutput().flush();
}

// Installs this logger as the thread's held logger and keeps the previous one for the destructor
// to restore, which lets holds nest.
HeldLogLines::HeldLogLines(Logger& logger) : heldBy(logger), heldBefore(std::exchange(heldLogger, &logger)) {}

HeldLogLines::~HeldLogLines() {
    heldLogger = heldBefore;
    release();
}

Logger& logger() {
    static Logger instance("Socket Logger", LogLevels::info, logFilePath());
    return instance;
}

tl::expected<void, std::string> prepareLogFile() {
    return prepareLogFile(logger().stream()->filePath());
}

}  // namespace brisel::common
