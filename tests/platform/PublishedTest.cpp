#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ManualMainQueue.h"
#include "platform/Published.h"
#include "platform/Toast.h"

using namespace vosperine::platform;

namespace {

TEST(Published, EachChangeNotifiesEverySubscriberOnceAfterTheChange) {
  Published<std::vector<int>> value;
  std::vector<std::vector<int>> a, b;
  auto sa = value.subscribe([&](const auto& v) { a.push_back(v); });
  auto sb = value.subscribe([&](const auto& v) { b.push_back(v); });
  EXPECT_TRUE(a.empty());  // subscribing does not call

  value.set({1});
  value.modify([](auto& v) { v.push_back(2); });
  value.set({1, 2});  // an equal value is still a change
  const std::vector<std::vector<int>> expected{{1}, {1, 2}, {1, 2}};
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);
  EXPECT_EQ(value.get(), (std::vector<int>{1, 2}));

  EXPECT_THROW(value.modify([](auto& v) {
    v.push_back(3);
    throw std::runtime_error("half done");
  }),
               std::runtime_error);
  EXPECT_EQ(a.size(), 3u);  // a throwing change announces nothing
}

TEST(Published, DroppingASubscriptionUnsubscribes) {
  auto value = std::make_unique<Published<int>>(0);
  int calls = 0;
  auto subscription = value->subscribe([&](int) { ++calls; });
  value->set(1);
  Subscription moved = std::move(subscription);
  EXPECT_FALSE(subscription.active());
  value->set(2);
  EXPECT_EQ(calls, 2);
  moved.cancel();
  value->set(3);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(value->subscriberCount(), 0u);

  {
    auto scoped = value->subscribe([&](int) { ++calls; });
  }
  value->set(4);
  EXPECT_EQ(calls, 2);

  auto outliving = value->subscribe([&](int) { ++calls; });
  value.reset();
  outliving.cancel();  // the value is gone: nothing to do, nothing touched
}

TEST(Published, ChangesMadeBySubscribersAreAnnouncedInRoundsOfTheirOwn) {
  Published<int> value(0);
  std::vector<std::string> calls;
  auto first = value.subscribe([&](int v) {
    calls.push_back("first " + std::to_string(v));
    if (v == 1) value.set(2);
  });
  auto second = value.subscribe([&](int v) { calls.push_back("second " + std::to_string(v)); });
  value.set(1);
  // Rounds do not nest: the second subscriber finishes the first round (seeing the value as it now stands)
  // before the round of the subscriber's own change starts.
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "second 2", "first 2", "second 2"}));
  EXPECT_EQ(value.get(), 2);
}

TEST(Published, SubscribersDroppedOrAddedDuringARound) {
  Published<int> value(0);
  std::vector<std::string> calls;
  Subscription second, third, late;
  auto first = value.subscribe([&](int) {
    calls.push_back("first");
    second.cancel();
    if (!late.active()) late = value.subscribe([&](int) { calls.push_back("late"); });
  });
  second = value.subscribe([&](int) { calls.push_back("second"); });
  third = value.subscribe([&](int) {
    calls.push_back("third");
    third.cancel();  // drops itself while it runs
  });
  value.set(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
  calls.clear();
  value.set(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "late"}));
}

TEST(Published, ASubscriberMayDestroyTheValue) {
  auto value = std::make_unique<Published<int>>(0);
  int laterCalls = 0;
  auto first = value->subscribe([&](int) { value.reset(); });
  auto second = value->subscribe([&](int) { ++laterCalls; });
  value->set(1);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(laterCalls, 0);
}

TEST(Published, AThrowingSubscriberEndsTheRoundButNotTheValue) {
  Published<int> value(0);
  int calls = 0;
  bool fail = true;
  auto thrower = value.subscribe([&](int) {
    if (fail) throw std::runtime_error("subscriber failed");
  });
  auto counter = value.subscribe([&](int) { ++calls; });
  EXPECT_THROW(value.set(1), std::runtime_error);
  EXPECT_EQ(value.get(), 1);
  fail = false;
  value.set(2);
  EXPECT_EQ(calls, 1);
}

class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override { Clock::reset(); }
  void TearDown() override { Clock::reset(); }

  // Real time passes too, and makes a delayed step due like advancing does: on a busy machine a message may run out
  // sooner than the advanced time alone says. Whether it can still be on show: its duration has not run out since
  // `shown` (taken before it was shown).
  static bool notRunOut(Clock::SteadyTime shown, double seconds) {
    return Clock::steadyNow() - shown < std::chrono::duration<double>(seconds);
  }

  std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
  std::shared_ptr<Toast> toast = Toast::create(queue);
};

TEST_F(ToastTest, AMessageClearsAfterItsDuration) {
  EXPECT_EQ(toast->message.get(), std::nullopt);
  EXPECT_EQ(toast->token(), 0);
  const auto shown = Clock::steadyNow();
  toast->show("Copied", 2.4);
  EXPECT_EQ(toast->message.get(), "Copied");
  EXPECT_EQ(toast->token(), 1);
  queue->advance(2.3);
  if (notRunOut(shown, 2.4)) {
    EXPECT_EQ(toast->message.get(), "Copied");
  }
  queue->advance(0.2);
  EXPECT_EQ(toast->message.get(), std::nullopt);
}

TEST_F(ToastTest, ANewerMessageKeepsItsOwnFullDuration) {
  std::vector<std::optional<std::string>> seen;
  auto subscription = toast->message.subscribe([&](const auto& m) { seen.push_back(m); });
  toast->show("first", 2.4);
  queue->advance(1);
  const auto second = Clock::steadyNow();
  toast->show("second", 2.4);
  EXPECT_EQ(toast->token(), 2);
  queue->advance(1.5);  // the first message's clearing falls due and finds a newer token
  if (notRunOut(second, 2.4)) {
    EXPECT_EQ(toast->message.get(), "second");
  }
  queue->advance(0.8);
  if (notRunOut(second, 2.4)) {
    EXPECT_EQ(toast->message.get(), "second");
  }
  queue->advance(0.2);
  EXPECT_EQ(toast->message.get(), std::nullopt);
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"first", "second", std::nullopt}));
}

TEST_F(ToastTest, AClearingStepOutlivingItsToastDoesNothing) {
  toast->show("gone", 1);
  std::weak_ptr<Toast> weak = toast;
  toast.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(queue->advance(2), 1u);
}

TEST(ToastShared, IsOneToastOnTheInstalledMainQueue) {
  Clock::reset();
  auto queue = std::make_shared<ManualMainQueue>();
  MainQueue::setShared(queue);
  const auto& toast = Toast::shared();
  EXPECT_EQ(toast, Toast::shared());
  toast->show("Saved", 2.4);
  EXPECT_EQ(queue->pendingCount(), 1u);
  queue->advance(2.5);
  EXPECT_EQ(toast->message.get(), std::nullopt);
  Clock::reset();
}

}  // namespace
