/*
 * Maps levels to their printed names and raw values back to levels, and writes the fixed-length
 * local time stamp of a log line. The stamp is built in a stack buffer of kLogTimestampLength
 * characters by putDigits, which fills each field right to left. It is then appended to the
 * caller's string in one call; formatLogTimestamp only wraps appendLogTimestamp.
 */
#include "common/log_line_format.h"

#include <array>
#include <ctime>

namespace brisel::common {

std::string_view levelName(LogLevels level) {
    switch (level) {
        case LogLevels::trace:
            return "trace";
        case LogLevels::debug:
            return "debug";
        case LogLevels::info:
            return "info";
        case LogLevels::notice:
            return "notice";
        case LogLevels::warning:
            return "warning";
        case LogLevels::error:
            return "error";
        case LogLevels::critical:
            return "critical";
    }
    // Reached only for a value that matches no enumerator.
    return "unknown";
}

std::optional<LogLevels> logLevelFromRawValue(long rawValue) {
    // The bounds are the first and last raw values: 6 gives critical, while 7 or -1 gives none.
    if (rawValue < 0 || rawValue > static_cast<long>(LogLevels::critical)) {
        return std::nullopt;
    }
    return static_cast<LogLevels>(rawValue);
}

namespace {

// Writes `value` (0 <= value < 10^digits) as exactly `digits` decimal digits, with leading zeros.
char* putDigits(char* out, long value, int digits) {
    // Each pass stores the lowest remaining digit in the rightmost free place: 42 over 3 digits
    // gives "042".
    for (int position = digits - 1; position >= 0; --position) {
        out[position] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

}  // namespace

void appendLogTimestamp(std::string& text, std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    auto sinceEpoch = moment.time_since_epoch();
    // floor, unlike a truncating cast, keeps the fraction non-negative before the epoch: -1.5 s
    // becomes -2 s plus 500 ms.
    auto wholeSeconds = floor<seconds>(sinceEpoch);
    auto milliseconds = duration_cast<std::chrono::milliseconds>(sinceEpoch - wholeSeconds).count();
    std::time_t seconds = static_cast<std::time_t>(wholeSeconds.count());
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_gmtoff counts seconds east of UTC: -5400 gives sign '-' and 90 minutes, printed as
    // "-0130".
    long offsetMinutes = local.tm_gmtoff / 60;
    char sign = offsetMinutes < 0 ? '-' : '+';
    if (offsetMinutes < 0) {
        offsetMinutes = -offsetMinutes;
    }
    // The clock counts nanoseconds in 64 bits: every moment lies between the years 1677 and 2262.
    const long year = static_cast<long>(local.tm_year) + 1900;
    std::array<char, kLogTimestampLength> stamp{};
    char* out = stamp.data();
    out = putDigits(out, year, 4);
    *out++ = '-';
    out = putDigits(out, local.tm_mon + 1, 2);
    *out++ = '-';
    out = putDigits(out, local.tm_mday, 2);
    *out++ = 'T';
    out = putDigits(out, local.tm_hour, 2);
    *out++ = ':';
    out = putDigits(out, local.tm_min, 2);
    *out++ = ':';
    out = putDigits(out, local.tm_sec, 2);
    *out++ = '.';
    out = putDigits(out, static_cast<long>(milliseconds), 3);
    *out++ = sign;
    out = putDigits(out, offsetMinutes / 60, 2);
    putDigits(out, offsetMinutes % 60, 2);
    text.append(stamp.data(), kLogTimestampLength);
}

std::string formatLogTimestamp(std::chrono::system_clock::time_point moment) {
    std::string text;
    appendLogTimestamp(text, moment);
    return text;
}

}  // namespace brisel::common
