// A note as long as a server lets it be (slots up to 4 MiB) in a widget and on a page of the board window. Every view
// cuts a note to what it can ever show before laying it out, so a note of megabytes costs what a note that fills the
// view costs. Goal: each under one 16 ms frame whatever the note's length: a first drawing, and on the board
// window's page also a repaint, a page change and a resize (the page keeps its text fitted for its size, so only a
// new note or a new size fits it again). The arguments are the note's length in bytes and its kind (see noteOf).
// Measured (Release, 8-core virtual machine, quiet): one word or words, the page's first fit and paint 0.4-2.2 ms,
// repaint 0.07-0.11 ms, page change 0.03-0.04 ms, resize 5.4-6.6 ms. Not yet within the frame: words after 16,000
// zero-width spaces, where the page lays out all of them to find its four lines: first fit and paint 12-17 ms, resize
// 17-19 ms (repaint 0.4-0.7 ms, page change 0.04 ms), and the widget's first drawing 68 ms.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "app/BoardPagerView.h"
#include "ui/UiKit.h"
#include "widget/BoardWidgetView.h"
#include "widget/TextEngine.h"
#include "widget/WidgetDrawingSupport.h"

using namespace vosperine;
using namespace vosperine::widget;

namespace {

// The note of a benchmark's arguments: its length in bytes, then its kind: one word (0), words (1), or words after
// a run of zero-width spaces (2), which take no room but are still laid out, up to the 16,384 a note may show.
std::string noteOf(benchmark::State& state) {
  const auto bytes = size_t(state.range(0));
  const int kind = int(state.range(1));
  std::string text;
  text.reserve(bytes);
  if (kind == 2)
    for (size_t i = 0; i < std::min<size_t>(16000, bytes / 6); ++i) text += "\u200B";
  while (text.size() < bytes) text += kind == 0 ? "gardens" : "garden ";
  text.resize(bytes);
  const char* kinds[] = {" bytes, one word", " bytes of words", " bytes, zero-width spaces then words"};
  state.SetLabel(std::to_string(bytes) + kinds[kind]);
  return text;
}

// The large widget (the most text a widget shows) with the note alone, fitted and laid out as a first drawing.
void WidgetFitAndLayOut(benchmark::State& state) {
  const Date now = Date::fromReferenceSeconds(760000000);
  const auto entry = widget::test::entryWith({widget::test::note("Ann", noteOf(state), now)}, now);
  const BoardWidgetView view{WidgetFamily::large, entry, BoardStyle::single};
  const QtTextMeasurer measurer;
  for (auto _ : state) {
    state.PauseTiming();
    clearTextCaches();
    state.ResumeTiming();
    benchmark::DoNotOptimize(view.render(measurer));
  }
}

// The board window's page at its default width, shown, and a picture of its size to draw it into.
struct ShownPager {
  ui::BoardPagerView pager{19, 92, ui::BoardPagerDrive::taps};
  QImage image;
  ShownPager() {
    pager.resize(428, 160);
    pager.show();
    image = QImage(pager.size(), QImage::Format_ARGB32_Premultiplied);
  }
};

// The board window's page at its default width: the notes arrive, the page fits its text and draws it.
void PagerFitAndPaint(benchmark::State& state) {
  const BoardNote note{"Ann", noteOf(state), Date::now(), {}, {}, {}};
  ShownPager shown;
  ui::BoardPagerView& pager = shown.pager;
  QImage& image = shown.image;
  for (auto _ : state) {
    pager.setNotes({});
    pager.setNotes({note});
    benchmark::DoNotOptimize(pager.currentPage()->fit());
    pager.render(&image);
  }
}

// A repaint of the page on screen: the text is already fitted for its size.
void PagerRepaint(benchmark::State& state) {
  const BoardNote note{"Ann", noteOf(state), Date::now(), {}, {}, {}};
  ShownPager shown;
  ui::BoardPagerView& pager = shown.pager;
  QImage& image = shown.image;
  pager.setNotes({note});
  pager.render(&image);
  for (auto _ : state) pager.render(&image);
}

// A page change: the chips switch between the long note's page and another author's, each drawn once shown.
void PagerPageChange(benchmark::State& state) {
  const BoardNote note{"Ann", noteOf(state), Date::now(), {}, {}, {}};
  const BoardNote other{"Bo", "Back at six", Date::now(), {}, {}, {}};
  ShownPager shown;
  ui::BoardPagerView& pager = shown.pager;
  QImage& image = shown.image;
  pager.setNotes({note, other});
  bool first = true;
  for (auto _ : state) {
    pager.setAuthor(first ? "Bo" : "Ann");
    first = !first;
    pager.render(&image);
  }
}

// A resize of the window: the page is a little wider or narrower each time, so its text is fitted again.
void PagerResize(benchmark::State& state) {
  const BoardNote note{"Ann", noteOf(state), Date::now(), {}, {}, {}};
  ShownPager shown;
  ui::BoardPagerView& pager = shown.pager;
  QImage& image = shown.image;
  pager.setNotes({note});
  int width = 428;
  for (auto _ : state) {
    width = width == 428 ? 420 : 428;
    pager.resize(width, 160);
    pager.render(&image);
  }
}

void lengths(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgsProduct({{1 << 10, 1 << 16, 1 << 20, 4 << 20}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(WidgetFitAndLayOut)->Apply(lengths);
BENCHMARK(PagerFitAndPaint)->Apply(lengths);
BENCHMARK(PagerRepaint)->Apply(lengths);
BENCHMARK(PagerPageChange)->Apply(lengths);
BENCHMARK(PagerResize)->Apply(lengths);

int main(int argc, char** argv) {
  // Widgets need an application object; no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ui::applyAppLook(application);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
