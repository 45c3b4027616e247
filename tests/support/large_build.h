// Build replies of the size that a large project's builds have, for tests and benchmarks of the
// latency measurement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/build_records.h"

namespace brisel::test {

// The JSON text of the build of run `runId`, with status `status`, one RANDOM_FOREST model `modelId`
// and two results (a GBM library, then the model's library under `libraryKey`), holding as many
// predictions of the model as it takes to reach at least `bytes` bytes (one at the least), as a large
// project's build carries every model's predictions.
std::string buildTextOfSize(std::int64_t runId, cloud::BuildStatus status, std::int64_t modelId,
                            const std::string& libraryKey, std::size_t bytes);

}  // namespace brisel::test
