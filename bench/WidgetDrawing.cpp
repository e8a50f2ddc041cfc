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
//
// Even the ...FirstTime variants keep Qt's caches warm. FirstDrawingInAFreshProcess measures what a widget's first
// frame after start really costs: each iteration starts this program anew, which makes the application and the
// emoji twin as the widget program does at start (reported as start_ms), then fits, lays out and paints one widget
// (the iteration's time, first_drawing_ms) and the same widget once more (second_drawing_ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "widget/BoardWidgetView.h"
#include "widget/EmojiLayoutFont.h"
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

BoardWidgetView viewOf(long style, long family, bool hard) {
  const Date now = Date::fromReferenceSeconds(760000000);
  auto notes = hard ? widget::test::hardNotes(now, 8) : plainNotes(now);
  return BoardWidgetView{allWidgetFamilies[size_t(family)], widget::test::entryWith(std::move(notes), now),
                         allBoardStyles[size_t(style)]};
}

BoardWidgetView viewOf(const benchmark::State& state) {
  return viewOf(long(state.range(0)), long(state.range(1)), state.range(2) != 0);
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

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// In the started program: the application and the emoji twin, then the widget drawn twice. Prints the three times.
int drawOnceAfterStart(int argc, char** argv, long style, long family, bool hard) {
  const auto started = std::chrono::steady_clock::now();
  QGuiApplication application(argc, argv);
  emojiLayoutFamily();
  const double startMillis = millisecondsSince(started);
  const BoardWidgetView view = viewOf(style, family, hard);
  const QtTextMeasurer measurer;
  auto drawing = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(sceneImage(view.render(measurer), 2));
  const double firstMillis = millisecondsSince(drawing);
  drawing = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(sceneImage(view.render(measurer), 2));
  const double secondMillis = millisecondsSince(drawing);
  std::printf("%f %f %f\n", startMillis, firstMillis, secondMillis);
  return 0;
}

void FirstDrawingInAFreshProcess(benchmark::State& state) {
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    state.SkipWithError("cannot find this program");
    return;
  }
  const std::string command = std::string(self) + " --first-drawing " + std::to_string(state.range(0)) + " " +
                              std::to_string(state.range(1)) + " " + std::to_string(state.range(2));
  double start = 0, first = 0, second = 0;
  for (auto _ : state) {
    FILE* child = ::popen(command.c_str(), "r");
    double startMillis = 0, firstMillis = 0, secondMillis = 0;
    const bool read = child && std::fscanf(child, "%lf %lf %lf", &startMillis, &firstMillis, &secondMillis) == 3;
    if (child) ::pclose(child);
    if (!read) {
      state.SkipWithError("the started program reported nothing");
      break;
    }
    state.SetIterationTime(firstMillis / 1000);
    start += startMillis;
    first += firstMillis;
    second += secondMillis;
  }
  const auto n = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["start_ms"] = start / n;
  state.counters["first_drawing_ms"] = first / n;
  state.counters["second_drawing_ms"] = second / n;
  label(state);
}

}  // namespace

BENCHMARK(FitAndLayOut)->Apply(everyKindAndSize);
BENCHMARK(FitLayOutAndPaint)->Apply(everyKindAndSize);
BENCHMARK(FitAndLayOutFirstTime)->Apply(everyKindAndSize);
BENCHMARK(FitLayOutAndPaintFirstTime)->Apply(everyKindAndSize);
BENCHMARK(FirstDrawingInAFreshProcess)->Apply(everyKindAndSize)->UseManualTime()->Iterations(5);

int main(int argc, char** argv) {
  // Text needs a GUI application; no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 5 && std::string(argv[1]) == "--first-drawing") {
    int qtArgc = 1;
    return drawOnceAfterStart(qtArgc, argv, std::atol(argv[2]), std::atol(argv[3]), std::atol(argv[4]) != 0);
  }
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
