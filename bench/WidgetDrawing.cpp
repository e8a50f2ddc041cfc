// Fitting and drawing one widget: every kind in every size with eight notes of the hard kinds (long words, emoji,
// no-break spaces, reactions, 64-byte names). FitAndLayOut measures the fitting and the layout of the scene;
// FitLayOutAndPaint adds painting it on an image at twice the logical size. Goal: each under one 16 ms frame.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "widget/BoardWidgetView.h"
#include "widget/RenderCommand.h"
#include "widget/WidgetDrawingSupport.h"

using namespace vosperine;
using namespace vosperine::widget;

namespace {

BoardWidgetView viewOf(const benchmark::State& state) {
  const Date now = Date::fromReferenceSeconds(760000000);
  const auto style = allBoardStyles[size_t(state.range(0))];
  const auto family = allWidgetFamilies[size_t(state.range(1))];
  return BoardWidgetView{family, widget::test::entryWith(widget::test::hardNotes(now, 8), now), style};
}

void label(benchmark::State& state) {
  state.SetLabel(std::string(rawValue(allBoardStyles[size_t(state.range(0))])) + " " +
                 std::string(rawValue(allWidgetFamilies[size_t(state.range(1))])));
}

void FitAndLayOut(benchmark::State& state) {
  const BoardWidgetView view = viewOf(state);
  const QtTextMeasurer measurer;
  for (auto _ : state) benchmark::DoNotOptimize(view.render(measurer));
  label(state);
}

void FitLayOutAndPaint(benchmark::State& state) {
  const BoardWidgetView view = viewOf(state);
  const QtTextMeasurer measurer;
  for (auto _ : state) benchmark::DoNotOptimize(sceneImage(view.render(measurer), 2));
  label(state);
}

void everyKindAndSize(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(FitAndLayOut)->Apply(everyKindAndSize);
BENCHMARK(FitLayOutAndPaint)->Apply(everyKindAndSize);

int main(int argc, char** argv) {
  // Text needs a GUI application; no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
