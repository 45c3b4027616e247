/*
 * Tests the cloud API client against local fakes: a FakeCloud with scripted replies per method and
 * path, a closed port, and a raw TCP server that plays fixed bytes per connection. Each test sends
 * a call through a service whose retry policy allows five tries with a rising wait, catches the
 * completion with a CallProbe, and checks the outcome. It also checks the requests the fake
 * received and the lines the LogCapture recorded. A test that needs other session settings builds
 * its own service.
 */
#include "cloud/api_client.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "common/dispatch.h"

#include "cloud/build_records.h"
#include "cloud/endpoints.h"
#include "cloud/response_records.h"
#include "cloud/services.h"
#include "common/paths.h"
#include "support/call_probe.h"
#include "support/eventually.h"
#include "support/fake_cloud.h"
#include "support/large_build.h"
#include "support/log_capture.h"
#include "support/raw_tcp_server.h"

namespace brisel::cloud {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;
using test::RawExchange;
using test::RawTcpServer;
using test::ScriptedReply;
using test_support::CallProbe;
using test_support::LogCapture;

// Generous: only a hung call would take this long.
constexpr auto kPatience = 20s;
// The retry wait unit. The first test expects the gap before try n+1 to be at least n units: 20,
// 40, 60 and 80 ms.
constexpr auto kWaitUnit = 20ms;
// The path that `deviceKindRequest` (run 7) asks for; the scripted replies are keyed on it.
constexpr std::string_view kDeviceKindPath = "/api/run/7/device_kind";

using KindProbe = CallProbe<APIResult<DeviceKindResponse>>;
using DataProbe = CallProbe<APIResult<std::string>>;

// Builds a fresh HttpSession with the given idle timeout, and a five-try policy waiting in units
// of `kWaitUnit`.
APIClientSettings fastSettings(std::chrono::milliseconds idleTimeout = 5s) {
    HttpSessionOptions options;
    options.idleTimeout = idleTimeout;
    return APIClientSettings{std::make_shared<HttpSession>(options), RetryPolicy{5, kWaitUnit}};
}

// When no completion comes within `kPatience`, this records a non-fatal failure and returns a
// placeholder error, so the caller's checks still run instead of dereferencing an empty delivery.
APIResult<DeviceKindResponse> outcomeOf(const KindProbe& probe) {
    auto delivery = probe.waitForFirst(kPatience);
    if (!delivery) {
        ADD_FAILURE() << "the completion did not run";
        return tl::unexpected(APIError{std::nullopt, "no completion"});
    }
    return delivery->outcome;
}

// Collects the capture times of the log lines containing `fragment`, in log order, so retry gaps
// can be measured.
std::vector<std::chrono::steady_clock::time_point> timesOf(const LogCapture& log, std::string_view fragment) {
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto& line : log.lines()) {
        if (line.text.find(fragment) != std::string::npos) {
            times.push_back(line.at);
        }
    }
    return times;
}

// `log` is declared first, so it is built before and destroyed after everything else it records.
// All members outlive the destructor body that shuts dispatch down.
class APIClientTest : public ::testing::Test {
  protected:
    // The cookie becomes the `X-brisel-api-key` header value checked by the header and redirect
    // tests.
    APIClientTest() { authorization.setSharedBaseURLAndCookie(cloud.baseUrl(), "secret-token"); }

    // Lets the work of the calls end (a completion's thread may still be releasing a call) before
    // the fakes go away.
    ~APIClientTest() override { common::shutdownDispatch(); }

    BuiltRequest deviceKindRequest() const { return RunEndpoint::getDeviceKind(7).request(authorization); }

    LogCapture log;
    FakeCloud cloud;
    Authorization authorization;
    RunService service{fastSettings()};
};

// Nothing listens on the closed port, so every try fails to connect. Five tries are logged, the
// final error is logged once, and the sleep before the last check gives a stray second completion
// time to appear.
TEST_F(APIClientTest, ServerDownIsTriedFiveTimesWithRisingWaitsThenFailsOnce) {
    test::ClosedPort closed;
    authorization.setSharedBaseURL(closed.baseUrl());
    KindProbe probe;
    service.get<DeviceKindResponse>(deviceKindRequest(), probe.completion());

    const auto result = outcomeOf(probe);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (APIError{-1, "Failed to load data, please check your connection"}));

    const auto tries = timesOf(log, "Network request (");
    ASSERT_EQ(tries.size(), 5U);
    // For index 1 the gap must be at least 20 ms; for index 4, at least 80 ms.
    for (std::size_t index = 1; index < tries.size(); ++index) {
        EXPECT_GE(tries[index] - tries[index - 1], kWaitUnit * static_cast<int>(index))
            << "wait after try " << index;
    }
    for (int tryNumber = 1; tryNumber <= 5; ++tryNumber) {
        EXPECT_TRUE(log.contains("Network request (" + std::to_string(tryNumber) + "): GET " +
                                 closed.baseUrl() + std::string{kDeviceKindPath}));
    }
    EXPECT_EQ(log.count("Generic network request data task failed: couldNotConnect"), 5U);
    EXPECT_EQ(log.count("Failed to load data, please check your connection"), 1U);
    std::this_thread::sleep_for(kWaitUnit * 10);
    EXPECT_EQ(probe.count(), 1U);
}

// A 404 is retried like any failed reply: all five tries reach the fake. The cloud error body then
// supplies both the status and the message.
TEST_F(APIClientTest, NotFoundWithCloudErrorBodyGivesItsStatusAndMessageAfterFiveTries) {
    cloud.reply("GET", std::string{kDeviceKindPath},
                ScriptedReply::json(404, R"({"status_code": 404, "message": "Run not found"})"));
    KindProbe probe;
    service.get<DeviceKindResponse>(deviceKindRequest(), probe.completion());

    EXPECT_EQ(outcomeOf(probe).error(), (APIError{404, "Run not found"}));
    EXPECT_EQ(cloud.requests().size(), 5U);
    EXPECT_EQ(log.count("An error has occured, message: \"Run not found\""), 5U);
}

// Only a body with a numeric `status_code` counts as a cloud error. Otherwise the message is the
// body text (even a JSON body with a text code), and the last case gives no status and a generic
// message. Each case uses a fresh FakeCloud so its request count starts at zero.
TEST_F(APIClientTest, ErrorBodiesThatAreNotCloudErrorsGiveTheHttpStatusAndText) {
    struct Case {
        ScriptedReply reply;
        APIError expected;
    };
    const std::vector<Case> cases{
        {ScriptedReply::text(500, "Internal trouble"), {500, "Internal trouble"}},
        {ScriptedReply::text(503, ""), {503, ""}},
        {ScriptedReply::json(400, R"({"status_code": "400", "message": "text code"})"),
         {400, R"({"status_code": "400", "message": "text code"})"}},
        {ScriptedReply::text(502, std::string("\xff\xfe bytes", 8)),
         {std::nullopt, "An error has occured, please try again later"}},
    };
    for (const Case& current : cases) {
        FakeCloud server;
        authorization.setSharedBaseURL(server.baseUrl());
        server.reply("GET", std::string{kDeviceKindPath}, current.reply);
        KindProbe probe;
        service.get<DeviceKindResponse>(deviceKindRequest(), probe.completion());
        EXPECT_EQ(outcomeOf(probe).error(), current.expected) << current.reply.body;
        EXPECT_EQ(server.requests().size(), 5U) << current.reply.body;
    }
}

// A success whose body lacks a required key is a decoding failure: it has no status and is not
// retried, so exactly one request is made.
TEST_F(APIClientTest, SuccessBodyThatDoesNotDecodeFailsAtOnceWithoutRetry) {
    cloud.reply("GET", std::string{kDeviceKindPath}, ScriptedReply::json(200, R"({"other": 1})"));
    KindProbe probe;
    service.get<DeviceKindResponse>(deviceKindRequest(), probe.completion());

    const auto result = outcomeOf(probe);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().statusCode, std::nullopt);
    EXPECT_TRUE(result.error().message.starts_with("Failed to decode JSON, key 'device_kind' not found"))
        << result.error().message;
    EXPECT_EQ(cloud.requests().size(), 1U);
    EXPECT_EQ(log.count("Failed to decode JSON, key 'device_kind'"), 1U);
}

// The same empty 200 body fails a typed decode but is empty data on a raw call; one request each
// makes two.
TEST_F(APIClientTest, EmptySuccessBodyFailsToDecodeButIsEmptyDataOnARawCall) {
    cloud.reply("GET", std::string{kDeviceKindPath}, ScriptedReply::json(200, ""));
    KindProbe typed;
    service.get<DeviceKindResponse>(deviceKindRequest(), typed.completion());
    const auto decoded = outcomeOf(typed);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(decoded.error().message.starts_with("Failed to decode JSON (")) << decoded.error().message;

    DataProbe raw;
    service.getData(deviceKindRequest(), raw.completion());
    const auto bytes = raw.waitForFirst(kPatience);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->outcome, std::string{});
    EXPECT_EQ(cloud.requests().size(), 2U);
}

// The files of the private temporary folder that this process holds open now.
std::size_t temporaryFilesOpen() {
    const auto folder = common::privateTempFolder();
    std::size_t open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && folder && target.string().starts_with(folder->string())) {
            ++open;
        }
    }
    return open;
}

// A build whose reply is kept in a file while it arrives is decoded straight from that file, keeping
// the fields that the service reads, and the file is gone by the time the caller has the build; a
// reply that is no success, kept the same way, still gives its text, and one that does not decode
// gives the decoding text.
TEST_F(APIClientTest, ALargeBuildIsDecodedFromTheFileItArrivedInWhichIsGoneOnceDecoded) {
    HttpSessionOptions options;
    options.idleTimeout = 5s;
    // With a 64 KiB payload and a 1024-byte limit, every reply body in this test is kept in a
    // file.
    options.largestBodyInMemory = 1024;  // each build reply below is kept in a file
    const BuildService builds{
        APIClientSettings{std::make_shared<HttpSession>(options), RetryPolicy{5, kWaitUnit}}};
    cloud.reply("GET", "/api/build/9",
                ScriptedReply::json(
                    200, test::buildTextOfSize(9, BuildStatus::DONE, 5, "lib/rf-model.bin", 64 * 1024)));
    cloud.reply("GET", "/api/build/10", ScriptedReply::text(404, "no build 10"));
    cloud.reply("GET", "/api/build/11", ScriptedReply::json(200, "{}"));
    const auto buildOf = [&](std::int64_t id) {
        BuiltRequest request = BuildEndpoint::getBuild(id).request(authorization);
        // Raises the per-request body cap to 1 MiB so that the 64 KiB build is not refused for its
        // size.
        request->maxResponseBodyBytes = std::size_t{1} << 20;
        auto filesAtCompletion = std::make_shared<std::atomic<std::size_t>>(0);
        CallProbe<APIResult<BuildResponse>> probe;
        // Counts the open temp files before recording the outcome, so a zero shows the file was
        // already closed when the completion ran.
        builds.get<BuildResponse>(request, [filesAtCompletion, record = probe.completion()](auto build) {
            *filesAtCompletion = temporaryFilesOpen();
            record(std::move(build));
        });
        auto delivery = probe.waitForFirst(kPatience);
        EXPECT_TRUE(delivery) << "the completion did not run";
        EXPECT_EQ(filesAtCompletion->load(), 0U) << "build " << id;
        return delivery ? delivery->outcome : tl::unexpected(APIError{std::nullopt, "no completion"});
    };

    const auto build = buildOf(9);
    ASSERT_TRUE(build) << build.error().message;
    EXPECT_EQ(build->id, 9);
    EXPECT_EQ(build->status, BuildStatus::DONE);
    ASSERT_EQ(build->models.size(), 1U);
    EXPECT_EQ(build->models[0].id, 5);
    EXPECT_EQ(build->models[0].kind, common::ModelKind::RANDOM_FOREST);
    // The payload carries predictions, so an empty list shows that decoding keeps only the fields
    // the service reads.
    EXPECT_TRUE(build->models[0].modelPredictions.empty()) << "kept more than the fields read";
    ASSERT_EQ(build->results.size(), 2U);
    EXPECT_EQ(build->results[1].key, "lib/rf-model.bin");

    EXPECT_EQ(buildOf(10).error(), (APIError{404, "no build 10"}));
    EXPECT_EQ(
        buildOf(11).error(),
        (APIError{std::nullopt,
                  "Failed to decode JSON, key 'auto_engine_setting' not found (required key is missing), "
                  "codingPath: auto_engine_setting"}));
}

// A 500, then a dropped connection, then a success: the third try delivers the record, and exactly
// three tries are logged.
TEST_F(APIClientTest, SuccessAtTheThirdTryDeliversTheRecord) {
    cloud.replies("GET", std::string{kDeviceKindPath},
                  {ScriptedReply::text(500, "busy"), ScriptedReply::dropped(),
                   ScriptedReply::json(200, R"({"device_kind": "NANO_33_BLE"})")});
    KindProbe probe;
    service.get<DeviceKindResponse>(deviceKindRequest(), probe.completion());

    const auto result = outcomeOf(probe);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->deviceKind, common::DeviceKind::NANO_33_BLE);
    EXPECT_EQ(log.count("Network request ("), 3U);
    EXPECT_TRUE(log.contains("Network request (3): GET"));
}

// A method that does not fit the verb is refused synchronously. The probe holds one delivery
// before the call returns, `waitForFirst(0ms)` needs no wait, the completion's queue label is the
// caller's own, and no request reaches the cloud.
TEST_F(APIClientTest, MethodThatDoesNotFitIsRefusedOnTheCallersThreadBeforeReturning) {
    const BuiltRequest post = CollectionEndpoint::startDataCollection(3).request(authorization);
    struct Refusal {
        std::function<void(KindProbe&)> call;
        std::string message;
    };
    const std::vector<Refusal> refusals{
        {[&](KindProbe& probe) { service.get<DeviceKindResponse>(post, probe.completion()); },
         "Request method must be get, not POST"},
        {[&](KindProbe& probe) { service.patch<DeviceKindResponse>(post, probe.completion()); },
         "Request method must be patch, not POST"},
        {[&](KindProbe& probe) { service.post<DeviceKindResponse>(deviceKindRequest(), probe.completion()); },
         "Request method must be post, not GET"},
    };
    for (const Refusal& refusal : refusals) {
        KindProbe probe;
        refusal.call(probe);
        ASSERT_EQ(probe.count(), 1U) << refusal.message;
        const auto delivery = probe.waitForFirst(0ms);
        EXPECT_EQ(delivery->outcome.error(), (APIError{std::nullopt, refusal.message}));
        EXPECT_EQ(delivery->queueLabel, common::currentQueueLabel());
        EXPECT_TRUE(log.contains("critical: " + refusal.message));
    }
    DataProbe raw;
    service.patchData(deviceKindRequest(), raw.completion());
    ASSERT_EQ(raw.count(), 1U);
    EXPECT_EQ(raw.waitForFirst(0ms)->outcome.error().message, "Request method must be patch, not GET");
    EXPECT_TRUE(cloud.requests().empty());
}

// A base address with a scheme other than HTTP fails while the request is built, before anything
// is sent.
TEST_F(APIClientTest, RequestThatCouldNotBeBuiltIsNotSent) {
    authorization.setSharedBaseURL("ftp://127.0.0.1:21");
    KindProbe probe;
    service.get<DeviceKindResponse>(deviceKindRequest(), probe.completion());
    ASSERT_EQ(probe.count(), 1U);
    EXPECT_TRUE(
        probe.waitForFirst(0ms)->outcome.error().message.starts_with("The REST base address is invalid"));
}

// A completed network call delivers on the default-priority global queue, not on the caller's
// queue as a refusal does.
TEST_F(APIClientTest, CompletionRunsOnTheDefaultGlobalQueueAfterTheCallReturned) {
    cloud.reply("GET", std::string{kDeviceKindPath},
                ScriptedReply::json(200, R"({"device_kind": "QORVO_SAMD51"})"));
    KindProbe probe;
    service.get<DeviceKindResponse>(deviceKindRequest(), probe.completion());
    const auto delivery = probe.waitForFirst(kPatience);
    ASSERT_TRUE(delivery.has_value());
    EXPECT_EQ(delivery->queueLabel, common::globalQueueLabel(common::QualityOfService::defaultPriority));
    ASSERT_TRUE(delivery->outcome.has_value());
    EXPECT_EQ(delivery->outcome->deviceKind, common::DeviceKind::QORVO_SAMD51);
}

// Checks that a PATCH carries the JSON-encoded RunUpdate with the key and content type, and that a
// body set on a GET is not sent.
TEST_F(APIClientTest, RequestFieldsReachTheCloudAndAGetNeverCarriesABody) {
    cloud.reply("PATCH", "/api/run/7", ScriptedReply::json(200, "ok"));
    cloud.reply("GET", std::string{kDeviceKindPath}, ScriptedReply::json(200, "{}"));
    RunEndpoint::RunUpdate update{7, 1, false, "SUCCESS"};
    DataProbe patched;
    service.patchData(RunEndpoint::updateRun(update).request(authorization), patched.completion());
    ASSERT_TRUE(patched.waitForFirst(kPatience).has_value());

    BuiltRequest get = deviceKindRequest();
    get->body = "should stay home";
    DataProbe fetched;
    service.getData(get, fetched.completion());
    ASSERT_TRUE(fetched.waitForFirst(kPatience).has_value());

    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].method, "PATCH");
    EXPECT_EQ(requests[0].header("X-brisel-api-key"), "secret-token");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"latency_status":1,"latency_error":false,"status":"SUCCESS"})");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[1].header("Accept"), "application/json");
}

// The server reads the request and never answers. With a 150 ms idle timeout and two tries, the
// call takes at least 300 ms, logs two time-outs and opens two connections.
TEST_F(APIClientTest, SilentServerFailsEachTryAfterTheIdleTimeout) {
    RawTcpServer silent({RawExchange{RawExchange::Reading::wholeRequest, "", RawExchange::Ending::stayOpen}});
    authorization.setSharedBaseURL(silent.baseUrl());
    RunService impatient{APIClientSettings{fastSettings(150ms).session, RetryPolicy{2, kWaitUnit}}};
    KindProbe probe;
    const auto started = std::chrono::steady_clock::now();
    impatient.get<DeviceKindResponse>(deviceKindRequest(), probe.completion());

    EXPECT_EQ(outcomeOf(probe).error(), (APIError{-1, "Failed to load data, please check your connection"}));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(log.count("data task failed: timedOut"), 2U);
    EXPECT_EQ(silent.connections(), 2U);
}

// The stop is requested only once the server holds the connection open, so the try is waiting. The
// call ends with the cancellation error, logs it once, and never opens a second connection.
TEST_F(APIClientTest, CallStoppedWhileItsTryWaitsEndsCancelledWithoutAnotherTry) {
    RawTcpServer silent({RawExchange{RawExchange::Reading::wholeRequest, "", RawExchange::Ending::stayOpen}});
    authorization.setSharedBaseURL(silent.baseUrl());
    const std::string request = "GET " + silent.baseUrl() + std::string{kDeviceKindPath};
    std::stop_source stop;
    KindProbe probe;
    service.get<DeviceKindResponse>(withStopToken(deviceKindRequest(), stop.get_token()), probe.completion());
    ASSERT_TRUE(test_support::eventually([&] { return silent.openConnections() == 1; }));

    stop.request_stop();

    EXPECT_EQ(outcomeOf(probe).error(),
              (APIError{std::nullopt, "the request was cancelled (" + request + ")"}));
    EXPECT_EQ(log.count("Network request cancelled: " + request + "; its sender gave it up"), 1U);
    EXPECT_EQ(log.count("Network request ("), 0U);
    EXPECT_EQ(silent.connections(), 1U);
}

// The first reply promises 100 body bytes but sends fewer before closing, and the second is not
// HTTP. Both are logged as failures and retried, and the third connection delivers the record.
TEST_F(APIClientTest, CutRepliesAndBytesThatAreNotHttpAreRetried) {
    const std::string record = R"({"device_kind": "NANO_33_IOT"})";
    RawTcpServer server({
        RawExchange{RawExchange::Reading::wholeRequest,
                    "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"device_kind\"",
                    RawExchange::Ending::close},
        RawExchange{RawExchange::Reading::wholeRequest, "hello, this is not HTTP\r\n\r\n",
                    RawExchange::Ending::close},
        RawExchange{
            RawExchange::Reading::wholeRequest,
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(record.size()) + "\r\n\r\n" + record,
            RawExchange::Ending::close},
    });
    authorization.setSharedBaseURL(server.baseUrl());
    KindProbe probe;
    service.get<DeviceKindResponse>(deviceKindRequest(), probe.completion());

    const auto result = outcomeOf(probe);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->deviceKind, common::DeviceKind::NANO_33_IOT);
    EXPECT_EQ(server.connections(), 3U);
    EXPECT_EQ(log.count("Generic network request data task failed: "), 2U);
}

// The first redirect stays on the cloud and still carries the API key. The second leads to another
// server, which receives the request without the key.
TEST_F(APIClientTest, RedirectKeepsTheCredentialWithinTheOriginOnly) {
    FakeCloud elsewhere;
    cloud.reply("GET", std::string{kDeviceKindPath}, ScriptedReply::redirect(307, "/api/run/7/moved"));
    cloud.reply("GET", "/api/run/7/moved",
                ScriptedReply::redirect(307, elsewhere.baseUrl() + "/api/run/7/away"));
    elsewhere.reply("GET", "/api/run/7/away", ScriptedReply::json(200, R"({"device_kind": "STWINKT1"})"));
    KindProbe probe;
    service.get<DeviceKindResponse>(deviceKindRequest(), probe.completion());

    ASSERT_TRUE(outcomeOf(probe).has_value());
    const auto local = cloud.requests();
    ASSERT_EQ(local.size(), 2U);
    EXPECT_EQ(local[1].path, "/api/run/7/moved");
    EXPECT_EQ(local[1].header("X-brisel-api-key"), "secret-token");
    const auto remote = elsewhere.requests();
    ASSERT_EQ(remote.size(), 1U);
    EXPECT_EQ(remote[0].header("X-brisel-api-key"), std::nullopt);
}

// A redirect to an FTP address fails each of the five tries as an unsupported scheme.
TEST_F(APIClientTest, RedirectToASchemeOtherThanHttpIsRefused) {
    cloud.reply("GET", std::string{kDeviceKindPath}, ScriptedReply::redirect(302, "ftp://127.0.0.1:21/file"));
    KindProbe probe;
    service.get<DeviceKindResponse>(deviceKindRequest(), probe.completion());

    const auto result = outcomeOf(probe);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(log.count("data task failed: unsupportedScheme"), 5U);
}

}  // namespace
}  // namespace brisel::cloud
