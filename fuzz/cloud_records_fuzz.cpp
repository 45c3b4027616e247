// Feeds arbitrary reply bodies to the decoders of every cloud record. A body that decodes must encode
// and decode back to the same record; a body that fails must give a decoding text. The decoding of a
// build while its text is read (given in pieces of a few bytes) must fail exactly where the decoding of
// the whole text fails, with the same error, and otherwise keep the same fields read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "cloud/build_records.h"
#include "cloud/decoding_failure.h"
#include "cloud/response_records.h"
#include "common/json_codec.h"

namespace {

template <class Record>
void checkRecord(const brisel::common::Json& body) {
    const auto record = brisel::common::decodeJson<Record>(body);
    if (!record) {
        if (brisel::cloud::decodingFailureText(record.error()).empty()) {
            std::abort();
        }
        return;
    }
    const auto encoded = brisel::common::encodeJsonText(*record);
    if (!encoded) {
        std::abort();
    }
    const auto again = brisel::common::decodeJsonText<Record>(*encoded);
    if (!again || !(*again == *record)) {
        std::abort();
    }
}

bool sameFieldsRead(const brisel::cloud::BuildResponse& streamed, const brisel::cloud::BuildResponse& whole) {
    if (streamed.id != whole.id || streamed.status != whole.status ||
        streamed.models.size() != whole.models.size() || streamed.results.size() != whole.results.size()) {
        return false;
    }
    for (std::size_t index = 0; index < whole.models.size(); ++index) {
        if (streamed.models[index].id != whole.models[index].id ||
            streamed.models[index].kind != whole.models[index].kind) {
            return false;
        }
    }
    for (std::size_t index = 0; index < whole.results.size(); ++index) {
        if (streamed.results[index].key != whole.results[index].key) {
            return false;
        }
    }
    return true;
}

void checkStreamedBuild(std::string_view text) {
    using brisel::cloud::BuildResponse;
    const auto whole = brisel::common::decodeJsonText<BuildResponse>(text);
    std::string_view rest = text;
    const std::size_t piece = 1 + text.size() % 11;
    const brisel::common::JsonTextReader read = [&rest, piece](std::span<char> buffer) {
        const std::size_t count = std::min({piece, buffer.size(), rest.size()});
        std::copy_n(rest.begin(), count, buffer.begin());
        rest.remove_prefix(count);
        return count;
    };
    const auto streamed = decodeStreamedReply(std::type_identity<BuildResponse>{}, read);
    if (whole.has_value() != streamed.has_value() || (!whole && !(whole.error() == streamed.error())) ||
        (whole && !sameFieldsRead(*streamed, *whole))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkStreamedBuild(text);
    const auto body = brisel::common::parseJson(text);
    if (!body) {
        if (brisel::cloud::decodingFailureText(body.error()).empty()) {
            std::abort();
        }
        return 0;
    }
    using namespace brisel::cloud;
    checkRecord<BuildResponse>(*body);
    checkRecord<CollectionResponse>(*body);
    checkRecord<ProjectResponse>(*body);
    checkRecord<DeviceKindResponse>(*body);
    checkRecord<ContaminationThresholdDBResponse>(*body);
    checkRecord<DataCollectionStatusResponse>(*body);
    checkRecord<NotificationsResponse>(*body);
    checkRecord<CollectionNewSensorArgsResponse>(*body);
    return 0;
}
