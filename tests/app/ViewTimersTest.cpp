/*
 * Checks timers bound to an owning QObject, both in a hand-driven form, where advance() moves a
 * pretend clock and returns how many jobs it ran, and in a form driven by Qt's event loop. In
 * both, a job is dropped when its owner is destroyed before the job is due.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "ui/ViewTimers.h"

namespace vosperine::ui {
namespace {

using std::chrono::milliseconds;

TEST(ManualViewTimers, RunInTimeOrderAndOnlyWhenTheTimeComes) {
  ManualViewTimers timers;
  QObject owner;
  std::vector<std::string> ran;
  timers.start(&owner, milliseconds(300), [&] { ran.push_back("b at 300"); });
  timers.start(&owner, milliseconds(100), [&] {
    ran.push_back("a at 100");
    // Counts from this job's moment (100), not from where advance() is heading.
    timers.start(&owner, milliseconds(150), [&] { ran.push_back("nested at 250"); });
  });
  timers.start(&owner, milliseconds(300), [&] { ran.push_back("c at 300"); });  // same moment: in start order
  timers.start(&owner, milliseconds(-5), [&] { ran.push_back("negative counts as now"); });

  EXPECT_EQ(timers.advance(milliseconds(0)), 1u);
  EXPECT_EQ(timers.advance(milliseconds(99)), 0u);
  EXPECT_EQ(ran.size(), 1u);
  // The clock stands at 99, so this call ends at 299. It runs "a" at 100 and also the job "a"
  // starts for 250; the two due at 300 stay pending.
  EXPECT_EQ(timers.advance(milliseconds(200)), 2u);  // to 299
  EXPECT_EQ(timers.now(), milliseconds(299));
  EXPECT_EQ(timers.pendingCount(), 2u);
  EXPECT_EQ(timers.advance(milliseconds(1)), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"negative counts as now", "a at 100", "nested at 250", "b at 300",
                                           "c at 300"}));
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST(ManualViewTimers, ATimerDiesWithItsOwner) {
  ManualViewTimers timers;
  auto owner = std::make_unique<QObject>();
  QObject survivor;
  int ran = 0;
  // The jobs add 1 and 10, so the sum tells which of them ran.
  timers.start(owner.get(), milliseconds(10), [&] { ran += 1; });
  timers.start(&survivor, milliseconds(10), [&] { ran += 10; });
  owner.reset();
  EXPECT_EQ(timers.advance(milliseconds(10)), 1u);
  EXPECT_EQ(ran, 10);
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST(QtViewTimers, RunOnTheEventLoopAndDieWithTheirOwner) {
  const auto timers = ViewTimers::qt();
  EXPECT_EQ(timers, ViewTimers::qt());
  QObject owner;
  auto gone = std::make_unique<QObject>();
  bool ran = false;
  bool ranForGone = false;
  // Due before the 5 ms job, so it would have had its turn by the time `ran` turns true.
  timers->start(gone.get(), milliseconds(1), [&] { ranForGone = true; });
  timers->start(&owner, milliseconds(5), [&] { ran = true; });
  gone.reset();
  EXPECT_FALSE(ran);  // never at once, only from the event loop
  QTRY_VERIFY(ran);
  EXPECT_FALSE(ranForGone);
}

}  // namespace
}  // namespace vosperine::ui
