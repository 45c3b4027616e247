/*
 * Builds the JSON text of one build reply, then grows it by repeating the encoded prediction of
 * its single model inside that model's prediction array, so tests get a large reply that still
 * decodes as a build.
 */
#include "support/large_build.h"

#include <vector>

#include "common/json_codec.h"

namespace brisel::test {

std::string buildTextOfSize(std::int64_t runId, cloud::BuildStatus status, std::int64_t modelId,
                            const std::string& libraryKey, std::size_t bytes) {
    const cloud::ModelPrediction prediction{.classgroupID = 1,
                                            .eventLength = 400,
                                            .id = 1,
                                            .modelID = modelId,
                                            .prediction = {std::vector<float>(128, 0.123456f)},
                                            .recordedAmount = 400,
                                            .savedAt = "2024-05-01T10:00:00"};
    cloud::BuildResponse build;
    build.id = runId;
    build.status = status;
    cloud::Model model;
    model.id = modelId;
    model.kind = common::ModelKind::RANDOM_FOREST;
    model.modelPredictions = {prediction};
    build.models = {model};
    build.results = {{.id = 1, .key = "lib/gbm-model.bin", .runID = runId},
                     {.id = 2, .key = libraryKey, .runID = runId}};
    // The replace below relies on the prediction's own encoding appearing unchanged inside the
    // build's encoding, since both come from the same codec.
    std::string text = *common::encodeJsonText(build);
    const std::string one = *common::encodeJsonText(prediction);
    std::string many = one;
    while (text.size() + many.size() < bytes) {
        many += "," + one;
    }
    // Swapping the first match for the comma-joined copies keeps the prediction array valid JSON.
    text.replace(text.find(one), one.size(), many);
    return text;
}

}  // namespace brisel::test
