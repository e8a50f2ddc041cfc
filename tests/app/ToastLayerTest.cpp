// The toast layer over real windows: one toast shown in every window, the token rule deciding when it leaves, and
// clicks passing through the capsule to the controls under it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/ToastLayer.h"
#include "platform/ManualMainQueue.h"
#include "platform/Toast.h"

using namespace vosperine;
using namespace vosperine::ui;

namespace {

constexpr int waitMs = 5000;

struct Window {
  std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
  QPushButton* button = nullptr;
  ToastLayer* layer = nullptr;
};

class ToastLayerTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::Toast> toast = platform::Toast::create(queue);

  // A window with a button in its top trailing corner, right where the message appears.
  std::unique_ptr<Window> makeWindow(QSize size = {420, 280}) {
    auto window = std::make_unique<Window>();
    window->widget->resize(size);
    window->button = new QPushButton(QStringLiteral("Under the toast"), window->widget.get());
    window->button->setGeometry(size.width() - 200, 10, 190, 40);
    window->layer = ToastLayer::install(window->widget.get(), toast);
    window->widget->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window->widget.get()));
    return window;
  }

  static bool allSettled(const std::vector<Window*>& windows) {
    for (auto* w : windows) {
      if (!w->layer->isSettled()) return false;
    }
    return true;
  }
};

TEST_F(ToastLayerTest, OneToastShowsInEveryWindowAndTheLatestMessageKeepsItsOwnTime) {
  auto first = makeWindow();
  auto second = makeWindow({360, 240});
  const std::vector<Window*> windows{first.get(), second.get()};
  for (auto* w : windows) EXPECT_TRUE(w->layer->shownText().isEmpty());

  toast->show("Board joined", 2.4);
  for (auto* w : windows) {
    EXPECT_TRUE(w->layer->hasMessage());
    EXPECT_EQ(w->layer->shownText(), QStringLiteral("Board joined"));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return allSettled(windows); }, waitMs));
  for (auto* w : windows) {
    // At rest in the top trailing corner, 16 px from both edges, fully opaque.
    const QRectF capsule = w->layer->capsuleRect();
    EXPECT_EQ(capsule.top(), ToastLayer::cornerDistance);
    EXPECT_EQ(capsule.right(), w->widget->width() - ToastLayer::cornerDistance);
    EXPECT_EQ(w->layer->capsule()->opacity(), 1.0);
  }

  queue->advance(1.0);
  toast->show("Device let in", 2.4);
  for (auto* w : windows) EXPECT_EQ(w->layer->shownText(), QStringLiteral("Device let in"));

  queue->advance(1.4);  // the first message's time is up, but a newer one is showing
  for (auto* w : windows) {
    EXPECT_TRUE(w->layer->hasMessage());
    EXPECT_EQ(w->layer->shownText(), QStringLiteral("Device let in"));
  }
  queue->advance(0.9);  // 3.3 s after the first
  for (auto* w : windows) EXPECT_TRUE(w->layer->hasMessage());

  queue->advance(0.1);  // 3.4 s: the second message's own 2.4 s are over, in both windows at once
  for (auto* w : windows) EXPECT_FALSE(w->layer->hasMessage());
  ASSERT_TRUE(QTest::qWaitFor([&] { return allSettled(windows); }, waitMs));
  for (auto* w : windows) {
    EXPECT_FALSE(w->layer->capsule()->isVisible());
    EXPECT_TRUE(w->layer->shownText().isEmpty());
  }
}

TEST_F(ToastLayerTest, ShowingTheSameTextAgainRestartsItsTime) {
  auto window = makeWindow();
  toast->show("Reaction failed", 2.4);
  queue->advance(2.0);
  toast->show("Reaction failed", 2.4);
  queue->advance(2.0);  // 4 s after the first show, 2 s after the second
  EXPECT_TRUE(window->layer->hasMessage());
  queue->advance(0.4);
  EXPECT_FALSE(window->layer->hasMessage());
}

TEST_F(ToastLayerTest, AWindowOpenedWhileAMessageShowsShowsItAtOnce) {
  toast->show("Board approved", 5);
  auto late = makeWindow();
  EXPECT_EQ(late->layer->shownText(), QStringLiteral("Board approved"));
  EXPECT_TRUE(late->layer->isSettled());
  EXPECT_EQ(late->layer->capsuleRect().top(), ToastLayer::cornerDistance);
}

TEST_F(ToastLayerTest, ClicksPassThroughTheMessageToTheButtonBeneath) {
  auto window = makeWindow();
  QSignalSpy clicked(window->button, &QPushButton::clicked);
  toast->show("Reaction failed", 2.4);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->layer->isSettled(); }, waitMs));
  const QPoint point = window->layer->capsuleRect().center().toPoint();
  ASSERT_TRUE(window->button->geometry().contains(point)) << "the test needs the button under the capsule";
  EXPECT_EQ(window->widget->childAt(point), window->button);
  // Through the window, as a real click arrives, so Qt's own hit testing decides who gets it.
  QTest::mouseClick(window->widget->windowHandle(), Qt::LeftButton, {}, point);
  EXPECT_EQ(clicked.count(), 1);
}

TEST_F(ToastLayerTest, FollowsTheHostsSizeAndStaysAboveLaterChildren) {
  auto window = makeWindow();
  toast->show("Invite link cannot be used", 5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->layer->isSettled(); }, waitMs));

  window->widget->resize(600, 400);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->layer->geometry() == window->widget->rect(); }, waitMs));
  EXPECT_EQ(window->layer->capsuleRect().right(), 600 - ToastLayer::cornerDistance);

  auto* cover = new QLabel(QStringLiteral("added later"), window->widget.get());
  cover->show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->widget->children().last() == window->layer; }, waitMs));
}

TEST_F(ToastLayerTest, ALongMessageWrapsOntoCentredLinesInsideTheWindow) {
  auto window = makeWindow({260, 240});
  toast->show("This invite link cannot be used here, because it belongs to a board server this computer does not "
              "know about yet.",
              5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->layer->isSettled(); }, waitMs));
  const QRectF capsule = window->layer->capsuleRect();
  EXPECT_GE(capsule.left(), ToastLayer::cornerDistance);
  EXPECT_LE(capsule.right(), 260 - ToastLayer::cornerDistance);
  // Several lines of 12 px text plus 9 px above and below.
  EXPECT_GT(capsule.height(), 3 * 12 + 18);
}

TEST_F(ToastLayerTest, TheMessageMovesInFromTheTopEdgeWhileFadingIn) {
  auto window = makeWindow();
  toast->show("Board joined", 2.4);
  // Right after the change the capsule starts above its resting place and transparent.
  EXPECT_LT(window->layer->capsuleRect().top(), ToastLayer::cornerDistance);
  EXPECT_LT(window->layer->capsule()->opacity(), 1.0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->layer->isSettled(); }, waitMs));
  queue->advance(2.4);
  // On the way out the text stays, moving up.
  EXPECT_EQ(window->layer->shownText(), QStringLiteral("Board joined"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->layer->isSettled(); }, waitMs));
  EXPECT_LE(window->layer->capsuleRect().bottom(), 0);
}

TEST_F(ToastLayerTest, TheLayerUnsubscribesWhenItsWindowGoes) {
  {
    auto window = makeWindow();
    EXPECT_EQ(toast->message.subscriberCount(), 1u);
  }
  EXPECT_EQ(toast->message.subscriberCount(), 0u);
  toast->show("Nobody sees this", 1);
  queue->advance(1);
}

}  // namespace
