// Decode-and-choose (the service's route table) of a 4 KiB relayed Bluetooth frame against nlohmann's plain
// parse of the same text. Prints the ratio of the two mean times (target: at most 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "frame/route_table.h"
#include "workflows/service_routes.h"

namespace {

// Builds the same frame on every run, because the generator is seeded with 42. The loop stops once
// the text reaches 4090 bytes, and each step adds at most 4 (a comma and up to three digits). The
// text therefore ends at 4090 to 4093 bytes, and the closing "]}" makes the frame 4092 to 4095
// bytes.
std::string bluetoothFrame() {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text = R"({"saveDataCollectionBluetooth":true,"data":[)";
    text += std::to_string(byte(random));
    while (text.size() < 4096 - 6) {
        text += "," + std::to_string(byte(random));
    }
    text += "]}";
    return text;
}

// The frame is built once, on first use, so building it is never timed. Both benchmarks and the
// printed size see the same text.
const std::string& frame() {
    static const std::string text = bluetoothFrame();
    return text;
}

void plainParse(benchmark::State& state) {
    for (auto _ : state) {
        nlohmann::json json = nlohmann::json::parse(frame());
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame().size()));
}
BENCHMARK(plainParse);

void decodeAndChoose(benchmark::State& state) {
    // The table is built before the timed loop, so only decoding and choosing are measured.
    const brisel::frame::RouteTable routes = brisel::workflows::serviceRoutes();
    for (auto _ : state) {
        auto request = routes.decode(frame());
        // Stops the run with an error instead of timing a frame that no route takes.
        if (!request) {
            state.SkipWithError("frame did not decode");
            break;
        }
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame().size()));
}
BENCHMARK(decodeAndChoose);

// Keeps each run's time per iteration so that the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Keeps the adjusted real time per benchmark name, only for runs that did iterate, then prints
    // the usual table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.iterations > 0) {
                nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A name that was never recorded reads as 0.0 from the map. The check on `reference` keeps a
    // missing or empty plain parse from dividing by zero. For example, 20 us against 26 us prints
    // 1.30.
    const double reference = reporter.nanoseconds["plainParse"];
    const double measured = reporter.nanoseconds["decodeAndChoose"];
    if (reference > 0.0) {
        std::printf("frame of %zu bytes: decode-and-choose / plain parse = %.2f (target <= 1.5)\n",
                    frame().size(), measured / reference);
    }
    benchmark::Shutdown();
    return 0;
}
