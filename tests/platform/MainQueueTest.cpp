/*
 * Checks a main queue that the test runs by hand: posted jobs wait until the test thread calls
 * drain, advance or runUntil, and run on that thread in the order they fall due. Delays are
 * measured on the process-wide Clock, which a test either holds and moves itself or leaves running
 * in real time. Jobs append to a shared record that needs no lock, since other threads only post
 * and the test thread both runs the jobs and reads the record.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/ManualMainQueue.h"

using namespace vosperine::platform;
using namespace std::chrono_literals;

namespace {

class ManualMainQueueTest : public ::testing::Test {
 protected:
  // The clock is static, so a hold or an advance left by one test would shift the due times of the
  // next.
  void SetUp() override { Clock::reset(); }
  void TearDown() override { Clock::reset(); }

  std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
  std::vector<std::string> ran;
  // The name is copied into the job, which may run long after the caller's string is gone.
  MainQueue::Job record(std::string name) {
    return [this, name] { ran.push_back(name); };
  }
};

TEST_F(ManualMainQueueTest, PostsFromManyThreadsRunInPostingOrderOnTheDrainingThread) {
  constexpr int threads = 4, perThread = 500;
  std::vector<std::vector<int>> seen(threads);
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t)
    posters.emplace_back([&, t] {
      // t and i are copied because the job runs after the posting thread has ended; only seen,
      // which outlives the drain, is held by reference.
      for (int i = 0; i < perThread; ++i) queue->post([&, t, i] { seen[t].push_back(i); });
    });
  // Joining first puts all 4 * 500 = 2000 jobs in the queue, so the drain's count is exact.
  for (auto& p : posters) p.join();
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(queue->drain(), static_cast<std::size_t>(threads * perThread));
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(perThread));
    for (int i = 0; i < perThread; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

TEST_F(ManualMainQueueTest, ABackgroundThreadsSequenceArrivesInOrderWhileTheQueueIsBeingRun) {
  // A watcher's thread posts heard, content and status while the main thread is already waiting.
  std::thread worker([&] {
    for (int i = 0; i < 300; ++i) {
      queue->post(record("heard"));
      queue->post(record("content"));
      queue->post(record("status"));
    }
  });
  EXPECT_TRUE(queue->runUntil([&] { return ran.size() == 900; }, 10s));
  worker.join();
  for (std::size_t i = 0; i < ran.size(); i += 3) {
    ASSERT_EQ(ran[i], "heard");
    ASSERT_EQ(ran[i + 1], "content");
    ASSERT_EQ(ran[i + 2], "status");
  }
}

TEST_F(ManualMainQueueTest, DrainRunsWhatJobsPostAndKnowsTheMainThread) {
  bool mainInJob = false;
  queue->post([&] {
    mainInJob = queue->isMain();
    // Posted before "first" is recorded, yet expected after it: post only queues, even from inside
    // a running job, and the same drain then picks the job up.
    queue->post(record("second"));
    ran.push_back("first");
  });
  EXPECT_EQ(queue->drain(), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(mainInJob);
  EXPECT_TRUE(queue->isMain());
  bool mainElsewhere = true;
  std::thread([&] { mainElsewhere = queue->isMain(); }).join();
  EXPECT_FALSE(mainElsewhere);
  EXPECT_EQ(queue->drain(), 0u);
}

TEST_F(ManualMainQueueTest, DelayedPostsFallDueOnTheClocksSteadyTime) {
  Clock::holdSteady(true);  // only the test moves it
  queue->postAfter(2, record("two"));
  queue->postAfter(1, record("one-a"));
  queue->postAfter(1, record("one-b"));
  // A negative delay is due at once, without the clock moving.
  queue->postAfter(-5, record("now"));
  queue->drain();
  EXPECT_EQ(ran, (std::vector<std::string>{"now"}));

  Clock::advance(1.5s);  // moving the clock directly works as well
  queue->drain();
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "one-a", "one-b"}));

  // 1.5 + 0.3 = 1.8 s is still short of "two"; the next step reaches 2.1 s.
  queue->advance(0.3);
  EXPECT_EQ(ran.size(), 3u);
  queue->advance(0.3);
  EXPECT_EQ(ran.back(), "two");
  EXPECT_EQ(queue->pendingCount(), 0u);
}

TEST_F(ManualMainQueueTest, AdvanceStepsThroughDelaysThatDelayedJobsPost) {
  Clock::holdSteady(true);
  // 1 s, then 1 s after that, then 0.5 s after that: two of them within an advance of 2.4 s, all three within 2.6 s.
  queue->postAfter(1, [&] {
    ran.push_back("1");
    queue->postAfter(1, [&] {
      ran.push_back("2");
      queue->postAfter(0.5, record("2.5"));
    });
  });
  // The clock must stop at each due time on the way. Were it moved straight to 2.4 s, job "1"
  // would run there and its follow-up would fall due at 3.4 s instead of 2 s.
  EXPECT_EQ(queue->advance(2.4), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(queue->advance(0.2), 1u);
  EXPECT_EQ(ran.back(), "2.5");
}

// A test of a schedule holds the clock: real time passing (a busy machine may stall the test anywhere) then moves
// nothing, and when the clock is let go it runs on from where it stood.
TEST_F(ManualMainQueueTest, AHeldClockMovesOnlyWhenAdvanced) {
  Clock::holdSteady(true);
  const Clock::SteadyTime held = Clock::steadyNow();
  queue->postAfter(0.05, record("soon"));
  // The 200 ms limit passes in real time although the clock is held, while the job's 50 ms never
  // elapse.
  EXPECT_FALSE(queue->runUntil([&] { return !ran.empty(); }, 200ms));
  EXPECT_EQ(Clock::steadyNow(), held);
  queue->advance(0.05);
  EXPECT_EQ(ran, std::vector<std::string>{"soon"});
  EXPECT_EQ(Clock::steadyNow(), held + 50ms);

  Clock::holdSteady(false);
  const Clock::SteadyTime runningOn = Clock::steadyNow();
  EXPECT_GE(runningOn, held + 50ms);
  EXPECT_LT(runningOn, held + 50ms + 60s);
  queue->postAfter(0.05, record("in real time"));
  EXPECT_TRUE(queue->runUntil([&] { return ran.size() == 2; }, 10s));
}

TEST_F(ManualMainQueueTest, RunUntilWaitsForOtherThreadsAndForDelaysInRealTime) {
  std::thread worker([&] {
    std::this_thread::sleep_for(50ms);
    queue->post(record("late"));
  });
  EXPECT_TRUE(queue->runUntil([&] { return !ran.empty(); }, 10s));
  worker.join();

  queue->postAfter(0.05, record("delayed"));
  EXPECT_TRUE(queue->runUntil([&] { return ran.size() == 2; }, 10s));

  // A condition that another thread changes without posting is still noticed.
  std::atomic<bool> flag = false;
  // Nothing is posted here to wake the queue, so runUntil has to look at the condition again by
  // itself.
  std::thread setter([&] {
    std::this_thread::sleep_for(30ms);
    flag = true;
  });
  EXPECT_TRUE(queue->runUntil([&] { return flag.load(); }, 10s));
  setter.join();
}

TEST_F(ManualMainQueueTest, RunUntilGivesUpAtTheDeadline) {
  queue->postAfter(60, record("much later"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue->runUntil([&] { return !ran.empty(); }, 150ms));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 150ms);
  // Far below the job's 60 s, yet wide enough for a slow machine.
  EXPECT_LT(waited, 5s);
}

TEST_F(ManualMainQueueTest, ClosingDropsQueuedAndLaterPosts) {
  auto capture = std::make_shared<int>(1);
  queue->post([capture, this] { ran.push_back("queued"); });
  queue->postAfter(1, [capture, this] { ran.push_back("delayed"); });
  // A dropped job whose captures post from their destructor must not deadlock the queue.
  struct PostsWhenDestroyed {
    std::shared_ptr<ManualMainQueue> queue;
    ~PostsWhenDestroyed() {
      if (queue) queue->post([] {});
    }
  };
  auto poster = std::make_shared<PostsWhenDestroyed>(PostsWhenDestroyed{queue});
  queue->post([poster] {});
  // The queued job is now the last owner, so the destructor runs, and posts, while close() drops
  // the jobs.
  poster.reset();

  queue->close();
  EXPECT_TRUE(queue->isClosed());
  EXPECT_EQ(capture.use_count(), 1);  // the dropped jobs are gone, not kept
  queue->post(record("after"));
  queue->postAfter(0, record("after, delayed"));
  // Two seconds would have passed the 1 s delay of "delayed".
  EXPECT_EQ(queue->advance(2), 0u);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(queue->pendingCount(), 0u);
}

TEST_F(ManualMainQueueTest, AJobsExceptionReachesTheDrainerAndTheRestStaysQueued) {
  queue->post([] { throw std::runtime_error("job failed"); });
  queue->post(record("next"));
  EXPECT_THROW(queue->drain(), std::runtime_error);
  EXPECT_TRUE(ran.empty());
  // The job that threw has already left the queue; otherwise this drain would throw again instead
  // of running "next".
  EXPECT_EQ(queue->drain(), 1u);
  EXPECT_EQ(ran, (std::vector<std::string>{"next"}));
}

TEST(MainQueueShared, IsAbsentUntilInstalled) {
  MainQueue::setShared(nullptr);
  EXPECT_THROW(MainQueue::shared(), std::logic_error);
  auto queue = std::make_shared<ManualMainQueue>();
  MainQueue::setShared(queue);
  EXPECT_EQ(MainQueue::shared(), queue);
  // The shared queue belongs to the whole process, so it is taken out again for whatever test runs
  // next.
  MainQueue::setShared(nullptr);
}

}  // namespace
