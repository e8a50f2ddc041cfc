/*
 * Checks named threads and the two queues built on workers by running real jobs and looking at
 * what they leave behind. Jobs write into locals of the test by reference, so each test joins the
 * thread, waits for the queue to go idle or destroys the queue before it reads them. Where a job
 * may outlive such a wait, or two jobs must meet, a Signal is captured by value instead, and its
 * timeout turns a hang into a failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "platform/ConcurrentQueue.h"
#include "platform/SerialQueue.h"
#include "platform/Thread.h"
#include "support/Signal.h"

using namespace vosperine::platform;
using namespace std::chrono_literals;
using vosperine::test::Signal;

namespace {

// Linux keeps a thread name in 16 bytes with the closing zero, which leaves 15. In the last case
// 14 letters come before the two bytes of é, so the whole character goes and 14 bytes remain.
TEST(Thread, SystemNamesAreCutTo15BytesBetweenCharacters) {
  struct Case {
    std::string label, name;
  };
  const Case cases[] = {
      {"vosperine.watcher", "vosperine.watch"},
      {"zu.branti.vosperine.model", "zu.branti.vospe"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"short", "short"},
      {"", ""},
      {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},  // byte 15 would split the é
  };
  for (const auto& c : cases) EXPECT_EQ(Thread::systemName(c.label), c.name) << c.label;
}

TEST(Thread, RunsWithItsNameAndStackSize) {
  constexpr std::size_t stack = 512 * 1024;
  std::optional<std::string> name;
  std::size_t stackSize = 0;
  Thread thread("vosperine.watcher", stack, [&] {
    name = Thread::currentName();
    pthread_attr_t attributes;
    // A failed ASSERT here only leaves the lambda; stackSize then stays 0 and the lower bound
    // below fails as well.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stackSize);
    pthread_attr_destroy(&attributes);
  });
  thread.join();
  EXPECT_EQ(name, "vosperine.watch");
  EXPECT_GE(stackSize, stack);
  EXPECT_LT(stackSize, 2 * 1024 * 1024u);  // far below the usual 8 MiB default; sanitizers add room of their own
}

TEST(Thread, DetachedThreadsRunAndABodysExceptionEndsOnlyThatThread) {
  Signal done;
  // An exception that left a std::thread's body would end the whole process, so reaching the
  // second thread's signal already shows that it was caught.
  Thread::spawnDetached("detached", 0, [] { throw std::runtime_error("body failed"); });
  Thread::spawnDetached("detached", 256 * 1024, [done] { done.notify(); });
  EXPECT_TRUE(done.waitFor(10s));
}

TEST(SerialQueue, RunsJobsInOrderOnOneNamedThread) {
  SerialQueue queue("zu.branti.vosperine.model");
  EXPECT_EQ(queue.label(), "zu.branti.vosperine.model");
  EXPECT_FALSE(queue.isCurrent());
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::optional<std::string> name;
  bool current = false;
  queue.async([&] {
    name = Thread::currentName();
    current = queue.isCurrent();
  });
  // Each job takes its own copy of i, since the loop has moved on by the time the job runs.
  for (int i = 0; i < 200; ++i)
    queue.async([&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  queue.waitUntilIdle();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  for (const auto& id : threads) EXPECT_EQ(id, threads.front());
  EXPECT_EQ(name, "zu.branti.vospe");
  EXPECT_TRUE(current);
}

TEST(SerialQueue, WaitUntilIdleWaitsForTheRunningJobAndWhatItQueues) {
  SerialQueue queue("idle test");
  std::atomic<int> finished = 0;
  queue.async([&] {
    // Keeps this job running while the test starts to wait, so the inner job is queued during the
    // wait. A count of 1 would mean the wait ended before it ran.
    std::this_thread::sleep_for(50ms);
    queue.async([&] { ++finished; });
    ++finished;
  });
  queue.waitUntilIdle();
  EXPECT_EQ(finished, 2);
  queue.waitUntilIdle();  // idle already: returns at once

  bool threw = false;
  queue.async([&] {
    try {
      // Called on the worker, this would wait for the very job that makes the call, so it throws
      // instead of blocking for good.
      queue.waitUntilIdle();
    } catch (const std::logic_error&) {
      threw = true;
    }
  });
  queue.waitUntilIdle();
  EXPECT_TRUE(threw);
}

TEST(SerialQueue, SurvivesJobsThatThrow) {
  SerialQueue queue("throwing");
  bool ran = false;
  queue.async([] { throw std::runtime_error("job failed"); });
  // An int is no std::exception, so a handler for that type alone would miss it.
  queue.async([] { throw 42; });
  queue.async([&] { ran = true; });
  queue.waitUntilIdle();
  EXPECT_TRUE(ran);
}

TEST(SerialQueue, DestructionRunsTheJobsAlreadyQueued) {
  std::vector<int> order;
  {
    SerialQueue queue("shutdown");
    queue.async([&] {
      // Leaves the second job still queued when the block ends and the destructor starts.
      std::this_thread::sleep_for(30ms);
      order.push_back(1);
    });
    queue.async([&] { order.push_back(2); });
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SerialQueue, CanBeReleasedFromInsideItsOwnJob) {
  // A job that holds the queue's last owner drops it on the worker: the worker must not join itself, and the job
  // queued behind it still runs.
  auto queue = std::make_shared<SerialQueue>("self release");
  Signal gate, done;
  // The gate holds this job until the test has dropped its own pointer, which makes the job's copy
  // the last one.
  queue->async([owner = queue, gate] { gate.waitFor(10s); });
  queue->async([done] { done.notify(); });
  std::weak_ptr<SerialQueue> weak = queue;
  queue.reset();
  gate.notify();
  EXPECT_TRUE(done.waitFor(10s));
  EXPECT_TRUE(weak.expired());
}

TEST(ConcurrentQueue, RunsJobsAtTheSameTime) {
  ConcurrentQueue queue("concurrent", 2);
  // Each job waits for the other: only two workers running at once let both finish.
  Signal a, b;
  // With a single worker the first job would time out before the second starts, and the count
  // would stay below 2.
  std::atomic<int> met = 0;
  queue.async([&, a, b] {
    a.notify();
    if (b.waitFor(10s)) ++met;
  });
  queue.async([&, a, b] {
    b.notify();
    if (a.waitFor(10s)) ++met;
  });
  queue.waitUntilIdle();
  EXPECT_EQ(met, 2);
}

TEST(ConcurrentQueue, TheGlobalUtilityQueueIsOneQueueForTheProcess) {
  auto& queue = globalUtilityQueue();
  EXPECT_EQ(&queue, &globalUtilityQueue());
  std::mutex mutex;
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i)
    queue.async([&] {
      // Several workers may append at once, unlike on a serial queue, so the vector needs a lock.
      std::lock_guard lock(mutex);
      names.push_back(Thread::currentName().value_or("?"));
    });
  queue.waitUntilIdle();
  ASSERT_EQ(names.size(), 8u);
  for (const auto& name : names) EXPECT_EQ(name, "vosperine.utili");
}

}  // namespace
