/*
 * Implements the non-template half of the strict codec. parseJson refuses text that is not valid
 * UTF-8 or that nests too deep, before the library parser runs with exceptions off. checkEncodable
 * walks a built tree and stops at the first non-finite float or invalid string or key. Errors
 * start with an empty path from failure(), and prefixKey and prefixIndex add to the front of that
 * path at each level as the error travels back out of the recursion. The scalar decodeValue and
 * toJsonValue overloads here are the leaves that the header's templates reach.
 */
#include "common/json_codec.h"

#include <exception>

#include "common/utf8.h"

namespace brisel::common {

std::string JsonError::describe() const {
    if (path.empty()) {
        return reason;
    }
    return path + ": " + reason;
}

// The UTF-8 check runs before the nesting check, so a text with both faults reports UTF-8. Both
// checks finish before any tree is built, so an over-deep text is refused without being parsed.
JsonResult<Json> parseJson(std::string_view text) {
    if (!isValidUtf8(text)) {
        return tl::unexpected(json_detail::failure("text is not valid UTF-8"));
    }
    json_detail::NestingGauge nesting;
    nesting.feed(text);
    if (nesting.tooDeep()) {
        return tl::unexpected(json_detail::failure("text nests too deep"));
    }
    try {
        // With allow_exceptions off, a syntax error yields a discarded value instead of throwing.
        // The catch handles any exception that still escapes, such as a failed allocation.
        Json json = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        if (json.is_discarded()) {
            return tl::unexpected(json_detail::failure("text is not one JSON value"));
        }
        return json;
    } catch (const std::exception& exception) {
        return tl::unexpected(
            json_detail::failure(std::string("text could not be parsed: ") + exception.what()));
    }
}

JsonStatus checkEncodable(const Json& json) {
    // Only the float form can be NaN or infinite; integer forms fall through to the final success.
    if (const auto* number = json.get_ptr<const Json::number_float_t*>()) {
        if (!std::isfinite(*number)) {
            return tl::unexpected(json_detail::failure("number is not finite"));
        }
        return {};
    }
    if (const auto* text = json.get_ptr<const Json::string_t*>()) {
        if (!isValidUtf8(*text)) {
            return tl::unexpected(json_detail::failure("text is not valid UTF-8"));
        }
        return {};
    }
    if (const auto* array = json.get_ptr<const Json::array_t*>()) {
        // Stops at the first bad element. An inner error with path "kind" at index 3 ends up with
        // the path "[3].kind".
        for (std::size_t index = 0; index < array->size(); ++index) {
            JsonStatus status = checkEncodable((*array)[index]);
            if (!status) {
                json_detail::prefixIndex(status.error(), index);
                return status;
            }
        }
        return {};
    }
    if (const auto* object = json.get_ptr<const Json::object_t*>()) {
        // Members are checked in stored order, which for this ordered type is insertion order.
        for (const auto& [key, member] : *object) {
            if (!isValidUtf8(key)) {
                return tl::unexpected(json_detail::failure("a key is not valid UTF-8"));
            }
            JsonStatus status = checkEncodable(member);
            if (!status) {
                json_detail::prefixKey(status.error(), key);
                return status;
            }
        }
        return {};
    }
    return {};
}

JsonResult<std::string> dumpJson(const Json& json) {
    try {
        return json.dump();
    } catch (const std::exception& exception) {
        return tl::unexpected(
            json_detail::failure(std::string("value could not be written: ") + exception.what()));
    }
}

namespace json_detail {

// State carries over between calls, so a string or escape split across two pieces is still
// followed. Once exceeded is set it stays set. A close bracket at depth 0 is ignored, so depth
// cannot wrap below zero.
void NestingGauge::feed(std::string_view piece) {
    for (const char character : piece) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (character == '\\') {
                escaped = true;
            } else if (character == '"') {
                inString = false;
            }
            continue;
        }
        if (character == '"') {
            inString = true;
        } else if (character == '[' || character == '{') {
            if (++depth > kMaxJsonDepth) {
                exceeded = true;
            }
        } else if ((character == ']' || character == '}') && depth > 0) {
            --depth;
        }
    }
}

JsonError failure(std::string_view reason) {
    return JsonError{std::string(), std::string(reason)};
}

// Key "sensor_config" with inner path "[1].kind" gives "sensor_config[1].kind". Key "a" with inner
// path "b" gives "a.b".
void prefixKey(JsonError& error, std::string_view key) {
    std::string path(key);
    if (!error.path.empty()) {
        if (error.path.front() != '[') {
            path += '.';
        }
        path += error.path;
    }
    error.path = std::move(path);
}

// Index 1 with inner path "kind" gives "[1].kind". With inner path "[0]" it gives "[1][0]", with
// no dot.
void prefixIndex(JsonError& error, std::size_t index) {
    std::string path = "[" + std::to_string(index) + "]";
    if (!error.path.empty()) {
        if (error.path.front() != '[') {
            path += '.';
        }
        path += error.path;
    }
    error.path = std::move(path);
}

// A linear scan that returns the first match, so the cost grows with the number of members.
const Json* findMember(const Json::object_t& object, std::string_view key) {
    for (const auto& [memberKey, member] : object) {
        if (memberKey == key) {
            return &member;
        }
    }
    return nullptr;
}

std::optional<std::int64_t> wholeNumber(double value) {
    // Above 2^53 doubles are spaced at least 2 apart, so a whole double there may not be the
    // integer the text spelled. 2^53 itself passes and fits in int64. 5.0 gives 5, while 1.5 fails
    // the trunc test.
    constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53
    if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) > kLargestExactInteger) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

std::optional<double> finiteNumber(const Json& json) {
    // Integer forms are always finite; those above 2^53 round to the nearest double.
    if (const auto* unsignedValue = json.get_ptr<const Json::number_unsigned_t*>()) {
        return static_cast<double>(*unsignedValue);
    }
    if (const auto* signedValue = json.get_ptr<const Json::number_integer_t*>()) {
        return static_cast<double>(*signedValue);
    }
    if (const auto* floatValue = json.get_ptr<const Json::number_float_t*>()) {
        if (!std::isfinite(*floatValue)) {
            return std::nullopt;
        }
        return *floatValue;
    }
    return std::nullopt;
}

// 0.1f widens to 0.100000001490116…, but its shortest float text is "0.1", which reads back as the
// double 0.1. Non-finite values pass through unchanged for checkEncodable to refuse. If to_chars
// fails, the plain widened value is kept.
double shortestDouble(float value) {
    if (!std::isfinite(value)) {
        return static_cast<double>(value);
    }
    char digits[64];
    const std::to_chars_result written = std::to_chars(std::begin(digits), std::end(digits), value);
    double result = static_cast<double>(value);
    if (written.ec == std::errc()) {
        std::from_chars(std::begin(digits), written.ptr, result);
    }
    return result;
}

JsonStatus decodeValue(const Json& json, bool& out) {
    const auto* value = json.get_ptr<const Json::boolean_t*>();
    if (value == nullptr) {
        return tl::unexpected(failure("expected true or false"));
    }
    out = *value;
    return {};
}

JsonStatus decodeValue(const Json& json, std::string& out) {
    const auto* value = json.get_ptr<const Json::string_t*>();
    if (value == nullptr) {
        return tl::unexpected(failure("expected a string"));
    }
    out = *value;
    return {};
}

JsonStatus decodeValue(const Json& json, double& out) {
    // Testing the kind first lets a string or bool get "expected a number" rather than the
    // finiteness error.
    if (!json.is_number()) {
        return tl::unexpected(failure("expected a number"));
    }
    const std::optional<double> value = finiteNumber(json);
    if (!value) {
        return tl::unexpected(failure("number is not finite"));
    }
    out = *value;
    return {};
}

JsonStatus decodeValue(const Json& json, float& out) {
    double wide = 0.0;
    JsonStatus status = decodeValue(json, wide);
    if (!status) {
        return status;
    }
    // Numbers below this round to at most FLT_MAX; the shortest text of FLT_MAX itself (3.4028235e+38)
    // lies just above FLT_MAX and must read back.
    const double kFloatOverflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    // FLT_MAX's last mantissa bit is odd, so a value exactly at this midpoint rounds to even,
    // which is infinity. That is why the test uses >= rather than >.
    if (std::fabs(wide) >= kFloatOverflow) {
        return tl::unexpected(failure("number out of range of a 32-bit float"));
    }
    out = static_cast<float>(wide);
    return {};
}

JsonStatus decodeValue(const Json& json, Json& out) {
    out = json;
    return {};
}

JsonStatus decodeValue(const Json& json, AnyEncodable& out) {
    out.value = json;
    return {};
}

Json toJsonValue(bool value) {
    return Json(value);
}

Json toJsonValue(const std::string& value) {
    return Json(value);
}

Json toJsonValue(double value) {
    return Json(value);
}

Json toJsonValue(float value) {
    // Goes through shortestDouble so that a float is written with its short decimal form rather
    // than its widened binary expansion.
    return Json(shortestDouble(value));
}

Json toJsonValue(const Json& value) {
    return value;
}

Json toJsonValue(const AnyEncodable& value) {
    return value.value;
}

}  // namespace json_detail

}  // namespace brisel::common
