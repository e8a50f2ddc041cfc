// Fitting and drawing one widget: every kind in every size with eight notes, either of the hard kinds (long words,
// emoji, no-break spaces, reactions, 64-byte names; third argument 1) or plain sentences without emoji (0).
// FitAndLayOut measures the fitting and the layout of the scene; FitLayOutAndPaint adds painting it on an image at
// twice the logical size. Goal: each under one 16 ms frame.
//
// The widget program keeps what it measured and laid out for later drawings, so the same widget drawn again (every
// reload redraws the same board) costs far less than the first drawing of a board. The ...FirstTime variants forget
// all of it before each drawing. What stays: the size's background (drawn once per size and pixel ratio) and Qt's own
// caches (font engines, rendered glyphs).
//
// Emoji are laid out in the colour font's twin, which has no pictures: Qt's FreeType engine would decode a colour
// emoji's PNG each time it shapes it (about 0.25 ms a glyph), at every size the search probes. Only the drawing
// decodes, once per emoji and size, into Qt's glyph cache, which stays.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "widget/BoardWidgetView.h"
#include "widget/RenderCommand.h"
#include "widget/TextEngine.h"
#include "widget/WidgetDrawingSupport.h"

using namespace vosperine;
using namespace vosperine::widget;

namespace {

std::vector<BoardNote> plainNotes(Date now) {
  const std::vector<std::string> texts{"Beers at five, meet downstairs",
                                       "on my way",
                                       "Who took the big pot? I need it on Saturday",
                                       "Keys are under the mat until Sunday",
                                       "Plants watered. The basil is not going to make it",
                                       "Back at six, soup is on the stove",
                                       "Can somebody feed the cat tomorrow morning?",
                                       "Train is late again, start without me"};
  std::vector<BoardNote> notes;
  for (size_t i = 0; i < texts.size(); ++i)
    notes.push_back(widget::test::note("Author " + std::to_string(i + 1), texts[i], now.addingSeconds(-300.0 * double(i + 1))));
  return notes;
}

BoardWidgetView viewOf(const benchmark::State& state) {
  const Date now = Date::fromReferenceSeconds(760000000);
  const auto style = allBoardStyles[size_t(state.range(0))];
  const auto family = allWidgetFamilies[size_t(state.range(1))];
  auto notes = state.range(2) ? widget::test::hardNotes(now, 8) : plainNotes(now);
  return BoardWidgetView{family, widget::test::entryWith(std::move(notes), now), style};
}

void label(benchmark::State& state) {
  state.SetLabel(std::string(rawValue(allBoardStyles[size_t(state.range(0))])) + " " +
                 std::string(rawValue(allWidgetFamilies[size_t(state.range(1))])) +
                 (state.range(2) ? " hard notes" : " plain notes"));
}

// Draws the widget again and again; `firstTime` clears our own caches before each drawing (outside the timing).
void drawEach(benchmark::State& state, bool paint, bool firstTime) {
  const BoardWidgetView view = viewOf(state);
  const QtTextMeasurer measurer;
  for (auto _ : state) {
    if (firstTime) {
      state.PauseTiming();
      clearTextCaches();
      state.ResumeTiming();
    }
    if (paint) benchmark::DoNotOptimize(sceneImage(view.render(measurer), 2));
    else benchmark::DoNotOptimize(view.render(measurer));
  }
  label(state);
}

void FitAndLayOut(benchmark::State& state) { drawEach(state, false, false); }
void FitLayOutAndPaint(benchmark::State& state) { drawEach(state, true, false); }
void FitAndLayOutFirstTime(benchmark::State& state) { drawEach(state, false, true); }
void FitLayOutAndPaintFirstTime(benchmark::State& state) { drawEach(state, true, true); }

void everyKindAndSize(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(FitAndLayOut)->Apply(everyKindAndSize);
BENCHMARK(FitLayOutAndPaint)->Apply(everyKindAndSize);
BENCHMARK(FitAndLayOutFirstTime)->Apply(everyKindAndSize);
BENCHMARK(FitLayOutAndPaintFirstTime)->Apply(everyKindAndSize);

int main(int argc, char** argv) {
  // Text needs a GUI application; no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
