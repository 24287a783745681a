// THemiBtn, each figure beside its floor in the same run:
//  - building the three cached images at 25x25, 75x25 and 400x400 vs a radial-gradient fill of the same size
//    (the cheapest shaded ellipse Qt draws);
//  - a paint (the cached look drawn over the parent) vs one image draw of the same size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/benchmark_usage.h"
#include "termmanager/ui/hemi_btn.h"

namespace {

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({25, 25})->Args({75, 25})->Args({400, 400});
}

void BM_HemiBuild(benchmark::State& state) {
  termmanager::THemiBtn button;
  button.resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  button.SetCaption("确定");
  for (auto _ : state) {
    button.BuildImages();
    benchmark::DoNotOptimize(button.ImageOut().constBits());
  }
}
BENCHMARK(BM_HemiBuild)->Apply(Sizes);

void BM_FloorRadialFill(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&image);
    QRadialGradient g(w / 2.0, h / 2.0, std::max(w, h) / 2.0, w / 3.0, h / 3.0);
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, Qt::gray);
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawEllipse(0, 0, w, h);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_FloorRadialFill)->Apply(Sizes);

void BM_HemiPaint(benchmark::State& state) {
  QWidget parent;
  termmanager::THemiBtn button(&parent);
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  parent.resize(w, h);
  button.resize(w, h);
  QImage target(w, h, QImage::Format_ARGB32_Premultiplied);
  button.ImageOut();  // built before the loop
  for (auto _ : state) {
    button.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(BM_HemiPaint)->Apply(Sizes);

void BM_FloorImageDraw(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  QImage source(w, h, QImage::Format_ARGB32_Premultiplied);
  source.fill(Qt::gray);
  QImage target(w, h, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&target);
    p.drawImage(0, 0, source);
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(BM_FloorImageDraw)->Apply(Sizes);

// Keeps each run's time per iteration so that main can print our figures beside their floors.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = bench::AnswerHelpOrVersion(
          argc, argv, "圆形按钮 THemiBtn 的图像生成和绘制，各与同次测得的底线相比"))
    return *status;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"25/25", "75/25", "400/400"}) {
    const auto ratio = [&](const std::string& ours, const std::string& floor) {
      const auto a = reporter.times.find(ours + "/" + size), b = reporter.times.find(floor + "/" + size);
      return a != reporter.times.end() && b != reporter.times.end() && b->second > 0 ? a->second / b->second
                                                                                     : 0.0;
    };
    std::printf("%-8s build / radial fill %.1f   paint / image draw %.2f\n", size,
                ratio("BM_HemiBuild", "BM_FloorRadialFill"), ratio("BM_HemiPaint", "BM_FloorImageDraw"));
  }
  benchmark::Shutdown();
  return 0;
}
