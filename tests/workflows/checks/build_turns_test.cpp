#include "workflows/checks/build_turns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace brisel::workflows {
namespace {

using namespace std::chrono_literals;
using TakeOutcome = tl::expected<BuildTurns::Turn, BuildTurns::NoTurn>;

// Only a hung wait would take this long.
constexpr auto kPatience = 20s;

// A caller that asks for a turn on a thread of its own and holds what it gets until told to let go.
class Asker {
  public:
    explicit Asker(BuildTurns& turns, std::stop_token stop = {}) {
        std::promise<void> queued;
        queuedSeen = queued.get_future();
        thread = std::jthread([this, &turns, stop, queued = std::move(queued)]() mutable {
            TakeOutcome outcome = turns.take(kPatience, stop, [&queued] { queued.set_value(); });
            const bool given = outcome.has_value();
            const auto why = given ? BuildTurns::NoTurn::timedOut : outcome.error();
            answer.set_value(given ? std::nullopt : std::optional(why));
            letGo.get_future().wait();
        });
    }
    ~Asker() { release(); }

    // Blocks until the asker waits in the queue.
    void awaitQueued() { queuedSeen.wait(); }
    // Blocks until the asker has its answer: none for a turn, otherwise why none came.
    std::optional<BuildTurns::NoTurn> outcome() { return answerSeen.get(); }
    void release() {
        if (!released) {
            released = true;
            letGo.set_value();
        }
    }

  private:
    std::future<void> queuedSeen;
    std::promise<std::optional<BuildTurns::NoTurn>> answer;
    std::future<std::optional<BuildTurns::NoTurn>> answerSeen = answer.get_future();
    std::promise<void> letGo;
    bool released = false;
    std::jthread thread;  // last: joined before the promises go
};

TEST(BuildTurnsTest, TurnsGoInTheOrderAskedAndComeBackWhenLetGo) {
    BuildTurns turns(2);
    auto first = turns.take(kPatience, {});
    auto second = turns.take(kPatience, {});
    ASSERT_TRUE(first && second);
    Asker early(turns);
    early.awaitQueued();
    Asker late(turns);
    late.awaitQueued();

    first = tl::unexpected(BuildTurns::NoTurn::timedOut);  // gives the turn back
    EXPECT_EQ(early.outcome(), std::nullopt);              // the earlier asker has it, the later waits on
    second = tl::unexpected(BuildTurns::NoTurn::timedOut);
    EXPECT_EQ(late.outcome(), std::nullopt);
    early.release();
    late.release();
}

TEST(BuildTurnsTest, AWaitEndsWithoutATurnAtItsBoundOrWhenStopped) {
    BuildTurns turns(1);
    auto held = turns.take(kPatience, {});
    ASSERT_TRUE(held);
    bool toldToWait = false;
    const auto late = turns.take(1ms, {}, [&] { toldToWait = true; });
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), BuildTurns::NoTurn::timedOut);
    EXPECT_TRUE(toldToWait);

    std::stop_source closed;
    Asker stopped(turns, closed.get_token());
    stopped.awaitQueued();
    closed.request_stop();
    EXPECT_EQ(stopped.outcome(), BuildTurns::NoTurn::stopped);

    // Those who gave up hold nothing: the turn that comes back is free at once.
    held = tl::unexpected(BuildTurns::NoTurn::timedOut);
    bool waited = false;
    EXPECT_TRUE(turns.take(kPatience, {}, [&] { waited = true; }));
    EXPECT_FALSE(waited);
}

}  // namespace
}  // namespace brisel::workflows
