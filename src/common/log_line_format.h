// The parts of a log line that the logger and its file share: the level names and the time stamp.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::common {

// Levels in rising order of importance (0 to 6); compared by raw value.
enum class LogLevels { trace = 0, debug = 1, info = 2, notice = 3, warning = 4, error = 5, critical = 6 };

// The printed name of a level ("info", "critical", ...).
std::string_view levelName(LogLevels level);

// The level of a raw value 0 to 6; none for any other number.
std::optional<LogLevels> logLevelFromRawValue(long rawValue);

// "yyyy-MM-dd'T'HH:mm:ss.SSSZ" in the machine's local time zone, for example
// "2024-03-05T14:07:09.042+0100". Thread-safe.
std::string formatLogTimestamp(std::chrono::system_clock::time_point moment);

// The length of a time stamp: "yyyy-MM-ddTHH:mm:ss.SSS+hhmm".
inline constexpr std::size_t kLogTimestampLength = 28;

// Appends the time stamp of `moment` to `text`, as formatLogTimestamp writes it. Every line carries
// one, so it is written digit by digit, at a fraction of the cost of a formatted print. Thread-safe.
void appendLogTimestamp(std::string& text, std::chrono::system_clock::time_point moment);

}  // namespace brisel::common
