/*
 * Checks the exact JSON text that encodeReply gives for the error and handshake replies, and that
 * statuses, response names and errors decode back only from their exact spellings. Each expected
 * string pins the field order and the absence of whitespace, so any change to the envelope layout
 * fails here.
 */
#include "frame/replies.h"

#include <gtest/gtest.h>

namespace brisel::frame {
namespace {

// Encodes the reply and returns its text. A failed encoding is reported as a test failure with its
// description and yields an empty string, so the comparison that follows fails too instead of
// reading a missing value.
template <class Payload>
std::string textOf(const BriselResponse<Payload>& reply) {
    auto text = encodeReply(reply);
    EXPECT_TRUE(text) << text.error().describe();
    return text ? *text : std::string();
}

// With no explanation, the errorMessage key is left out entirely rather than written as null.
TEST(ReplyEnvelopeTest, ErrorRepliesWithoutExplanationHaveOnlyTheErrorKind) {
    EXPECT_EQ(textOf(errorReply(BriselError{BriselErrorType::noData, std::nullopt})),
              R"({"command":"error","status":"ERROR","data":{"error":"noData"}})");
    EXPECT_EQ(textOf(errorReply(BriselError{BriselErrorType::unknownMessageType, std::nullopt})),
              R"({"command":"error","status":"ERROR","data":{"error":"unknownMessageType"}})");
}

TEST(ReplyEnvelopeTest, IncompatibleVersionCarriesTheOutOfDateNotice) {
    // Pins the notice length, so any edit to its wording fails here as well as in the exact text
    // below.
    EXPECT_EQ(kOutOfDateNotice.size(), 239U);
    EXPECT_EQ(
        textOf(errorReply(incompatibleVersionError())),
        R"({"command":"error","status":"ERROR","data":{"error":"incompatibleVersion","errorMessage":)"
        R"("Velko Brisel is out of date or not installed. This may result in errors and some features may be )"
        R"(unavailable. Visit <a href=\"https://sw.velko.example/resource\">https://sw.velko.example/resources</a>)"
        R"( to download the latest software package."}})");
}

TEST(ReplyEnvelopeTest, HandshakeCarriesTheServiceBuild) {
    EXPECT_EQ(textOf(handshakeReply()),
              R"({"command":"handshake","status":"OK","data":{"build":10240000008025}})");
}

// Decoding is case-sensitive for status and error names. An error object without its error key is
// refused even when errorMessage is present.
TEST(ReplyEnvelopeTest, NamesStatusesAndErrorsReadBackExactly) {
    EXPECT_EQ(common::decodeJsonText<BriselStatus>(R"("OK")"), BriselStatus::ok);
    EXPECT_FALSE(common::decodeJsonText<BriselStatus>(R"("ok")"));
    EXPECT_EQ(common::decodeJsonText<BriselStatus>(R"("MESSAGE")"), BriselStatus::message);
    EXPECT_EQ(common::decodeJsonText<BriselResponseName>(R"("deviceManagerResponse")"),
              BriselResponseName::deviceManagerResponse);
    EXPECT_EQ(common::decodeJsonText<BriselError>(R"({"error":"noData"})"),
              (BriselError{BriselErrorType::noData, std::nullopt}));
    EXPECT_FALSE(common::decodeJsonText<BriselError>(R"({"errorMessage":"x"})"));
    EXPECT_FALSE(common::decodeJsonText<BriselError>(R"({"error":"NoData"})"));
}

}  // namespace
}  // namespace brisel::frame
