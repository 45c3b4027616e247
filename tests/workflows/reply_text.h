// The text of a feature's reply, for the messages tests of the features.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "frame/replies.h"

namespace brisel::workflows::fixtures {

// The text of `reply` in its envelope; an empty text, and a failure of the case, when it gives none.
template <class Payload>
std::string textOf(const frame::BriselResponse<Payload>& reply) {
    auto text = frame::encodeReply(reply);
    EXPECT_TRUE(text) << text.error().describe();
    return text ? *text : std::string();
}

}  // namespace brisel::workflows::fixtures
