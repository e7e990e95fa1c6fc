// Frame costs of the view layer at 1280×800: a screen of 200 decorated rows
// (first frame, and a frame after one row changes), backdrop blur under two
// glass panels, an animated layer under glass, and a land-like layer of the
// world map. Frames run on a virtual clock; the time is real.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>
#include <numbers>

#include "bench/view_bench.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

using namespace selvane::ui;
using selvane::async::VirtualScheduler;

namespace {

const QSizeF kScreen(1280, 800);

MediaData media(double dpr = 1) {
  MediaData m;
  m.size = kScreen;
  m.devicePixelRatio = dpr;
  return m;
}

// What a row's title says after its `version`th edit: 1 is " (edited)"
// (a change back and forth), higher ones a text never shown before.
std::string edit(int version) {
  if (version == 0) return "";
  return version == 1 ? " (edited)" : " (edit " + std::to_string(version) + ")";
}

// One list row: a card with fill, hairline border, rounded corners and a
// soft shadow, an avatar dot, a title, a subtitle and tabular figures.
ViewPtr row(int i, int version) {
  BoxDecoration card{.color = Color(0xFFFFFFFF),
                     .border = Border::all({Color(0x1F000000), 1}),
                     .borderRadius = BorderRadius::circular(6),
                     .boxShadow = {BoxShadow{Color(0x22000000), {0, 1}, 4, 0}}};
  return padding(EdgeInsets::symmetric(4, 1),
                 box({.height = 14, .padding = EdgeInsets::symmetric(6, 0), .decoration = card},
                     ::row({box({.width = 8, .height = 8,
                                 .decoration = BoxDecoration{.color = Color(0xFF2F6FED), .shape = BoxShape::circle}}),
                            expanded(text("Node " + std::to_string(i) + edit(version) + " · Frankfurt",
                                          TextStyle{.color = Color(0xFF1A1C1E), .fontSize = 10.5, .fontWeight = 500},
                                          {.maxLines = 1, .ellipsis = true})),
                            text(std::to_string(20 + i % 80) + " ms",
                                 TextStyle{.color = Color(0xFF5A5F66), .fontSize = 10})},
                           {.gap = 6})));
}

// A row that rebuilds alone when its version changes.
class Row final : public StatefulView {
 public:
  explicit Row(int index) : i(index) {}
  int i;
  std::unique_ptr<StateBase> createState() const override;
};
class RowState final : public State<Row> {
 public:
  int version = 0;
  ViewPtr build(BuildContext&) override { return row(view().i, version); }
};
std::unique_ptr<StateBase> Row::createState() const { return std::make_unique<RowState>(); }

// 200 rows, four columns of fifty, all on screen.
ViewPtr screen() {
  std::vector<ViewPtr> columns;
  for (int c = 0; c < 4; ++c) {
    std::vector<ViewPtr> rows;
    for (int r = 0; r < 50; ++r) rows.push_back(make<Row>(c * 50 + r));
    columns.push_back(expanded(column(std::move(rows), {.crossAxisAlignment = CrossAxisAlignment::stretch})));
  }
  return box({.color = Color(0xFFF3F4F6)}, ::row(std::move(columns), {.crossAxisAlignment = CrossAxisAlignment::stretch}));
}

void BM_RowsFirstFrame(benchmark::State& state) {
  VirtualScheduler loop;
  for (auto _ : state) {
    ViewRoot root(screen(), media());
    root.drawFrame();
    benchmark::DoNotOptimize(root.frame().constBits());
  }
}
BENCHMARK(BM_RowsFirstFrame)->Unit(benchmark::kMillisecond);

// One partial frame of the cases below, on its own so that a profile can
// count it alone (valgrind --toggle-collect='*rowChangeFrame*').
[[gnu::noinline]] void rowChangeFrame(ViewRoot& root, RowState* s, int version) {
  s->setState([&] { s->version = version; });
  root.drawFrame();
}

std::vector<RowState*> rowStates(ViewRoot& root) {
  std::vector<RowState*> rows;
  std::function<void(Element&)> walk = [&](Element& e) {
    if (auto* s = dynamic_cast<RowState*>(e.state())) rows.push_back(s);
    e.visitChildren(walk);
  };
  walk(*root.rootElement());
  return rows;
}

// Changes one row in every frame, to the version `next` gives for its
// current one and the frame's number.
template <typename Next>
void changeOneRowPerFrame(benchmark::State& state, Next next) {
  VirtualScheduler loop;
  ViewRoot root(screen(), media());
  root.drawFrame();
  const std::vector<RowState*> rows = rowStates(root);
  int n = 0;
  for (auto _ : state) {
    RowState* s = rows[std::size_t(n * 37) % rows.size()];
    rowChangeFrame(root, s, next(s->version, n++));
    benchmark::DoNotOptimize(root.frame().constBits());
  }
}

// A row's title is edited and back again, as a status toggles: a title the
// row showed before.
void BM_RowsOneRowChanges(benchmark::State& state) {
  changeOneRowPerFrame(state, [](int version, int) { return version ^ 1; });
}
BENCHMARK(BM_RowsOneRowChanges)->Unit(benchmark::kMicrosecond);

// The same with a title never shown before at every change: what a label
// costs that has to be shaped afresh.
void BM_RowsOneRowNewText(benchmark::State& state) {
  changeOneRowPerFrame(state, [](int, int frame) { return 2 + frame; });
}
BENCHMARK(BM_RowsOneRowNewText)->Unit(benchmark::kMicrosecond);

// The baseline of the row above: the same change painted by hand with
// QPainter into a frame of the same size, as a widget would repaint its own
// rectangle: the background, a shadow band, the card with its border, the
// dot and both texts laid out afresh, in the rows' own face. Nothing is
// cached between frames.
// One frame of the case below, on its own for a profile (as above).
[[gnu::noinline]] void plainRowFrame(QImage& frame, const QFont& title, const QFont& figures, int n) {
  const int i = (n * 37) % 200;
  const int version = (n / 200) % 2 ^ 1;
  const double width = kScreen.width() / 4;
  const QRectF slot((i / 50) * width, (i % 50) * 16.0, width, 16);
  QPainter p(&frame);
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipRect(slot);
  p.fillRect(slot, QColor(0xF3, 0xF4, 0xF6));
  const QRectF card = slot.adjusted(4, 1, -4, -1);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 0x11));
  p.drawRoundedRect(card.translated(0, 1).adjusted(-1, -1, 1, 1), 7, 7);
  p.setBrush(Qt::white);
  p.setPen(QPen(QColor(0, 0, 0, 0x1F), 1));
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2F, 0x6F, 0xED));
  p.drawEllipse(QRectF(card.left() + 6, card.center().y() - 4, 8, 8));
  const QString figure = QString::number(20 + i % 80) + QStringLiteral(" ms");
  p.setFont(figures);
  const double figureWidth = QFontMetricsF(figures).horizontalAdvance(figure);
  p.setPen(QColor(0x5A, 0x5F, 0x66));
  p.drawText(QRectF(card.right() - 6 - figureWidth, card.top(), figureWidth, card.height()), Qt::AlignVCenter, figure);
  p.setFont(title);
  p.setPen(QColor(0x1A, 0x1C, 0x1E));
  const QRectF titleBox(card.left() + 20, card.top(), card.width() - 32 - figureWidth, card.height());
  const QString name = QStringLiteral("Node %1%2 · Frankfurt").arg(i).arg(version ? QStringLiteral(" (edited)") : QString());
  p.drawText(titleBox, Qt::AlignVCenter, QFontMetricsF(title).elidedText(name, Qt::ElideRight, titleBox.width()));
  p.end();
}

void BM_RowsOneRowPlainQPainter(benchmark::State& state) {
  QImage frame(kScreen.toSize(), QImage::Format_ARGB32_Premultiplied);
  frame.fill(QColor(0xF3, 0xF4, 0xF6));
  QFont title(QStringLiteral("Lato"));
  title.setPixelSize(10);
  title.setWeight(QFont::Medium);
  QFont figures(QStringLiteral("Lato"));
  figures.setPixelSize(10);
  int n = 0;
  for (auto _ : state) {
    plainRowFrame(frame, title, figures, n++);
    benchmark::DoNotOptimize(frame.constBits());
  }
}
BENCHMARK(BM_RowsOneRowPlainQPainter)->Unit(benchmark::kMicrosecond);

// A busy picture to blur: stripes and discs in colour.
class Backdrop final : public CustomPainter {
 public:
  explicit Backdrop(double t = 0) : phase(t) {}
  double phase;
  void paint(Canvas& canvas, QSizeF size) const override {
    for (int i = 0; i < 16; ++i) {
      Paint p{Color(0xFF000000 | std::uint32_t((i * 0x3F1D7B) & 0xFFFFFF))};
      canvas.drawRect(QRectF(i * size.width() / 16, 0, size.width() / 32, size.height()), p);
      canvas.drawCircle(QPointF(std::fmod(i * 97 + phase * 400, size.width()), 80 + (i * 53) % 640), 40, p);
    }
  }
  bool shouldRepaint(const CustomPainter& old) const override {
    return static_cast<const Backdrop&>(old).phase != phase;
  }
};

ViewPtr glass(double left, double top, double w, double h, ViewPtr content) {
  return positioned({.left = left, .top = top, .width = w, .height = h},
                    backdropBlur(34,
                                 box({.decoration = BoxDecoration{.color = Color(0x33FFFFFF),
                                                                  .border = Border::all({Color(0x55FFFFFF), 1}),
                                                                  .borderRadius = BorderRadius::circular(24)}},
                                     content),
                                 BorderRadius::circular(24)));
}

// What changes from frame to frame: the glass content, or the layer behind.
class GlassScene final : public StatefulView {
 public:
  explicit GlassScene(bool animateBehind) : behind(animateBehind) {}
  bool behind;
  std::unique_ptr<StateBase> createState() const override;
};
class GlassSceneState final : public State<GlassScene> {
 public:
  int tick = 0;
  ViewPtr build(BuildContext&) override {
    const double phase = view().behind ? tick * 0.01 : 0;
    const std::string label = view().behind ? "Connected" : "Connected " + std::to_string(tick % 60) + " s";
    return stack({positionedFill(repaintBoundary(customPaint(std::make_shared<Backdrop>(phase)))),
                  glass(40, 560, 1200, 200, center(text(label, TextStyle{.color = kWhite, .fontSize = 20}))),
                  glass(860, 40, 380, 480, nullptr)},
                 alignments::topLeft, StackFit::expand);
  }
};
std::unique_ptr<StateBase> GlassScene::createState() const { return std::make_unique<GlassSceneState>(); }

void runGlass(benchmark::State& state, bool behind, double dpr) {
  VirtualScheduler loop;
  ViewRoot root(make<GlassScene>(behind), media(dpr));
  root.drawFrame();
  GlassSceneState* s = nullptr;
  std::function<void(Element&)> walk = [&](Element& e) {
    if (auto* g = dynamic_cast<GlassSceneState*>(e.state())) s = g;
    e.visitChildren(walk);
  };
  walk(*root.rootElement());
  for (auto _ : state) {
    s->setState([&] { ++s->tick; });
    root.drawFrame();
    benchmark::DoNotOptimize(root.frame().constBits());
  }
}

void BM_BackdropBlur34TwoPanels(benchmark::State& state) { runGlass(state, false, double(state.range(0))); }
BENCHMARK(BM_BackdropBlur34TwoPanels)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_AnimatedLayerUnderGlass(benchmark::State& state) { runGlass(state, true, double(state.range(0))); }
BENCHMARK(BM_AnimatedLayerUnderGlass)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A land-like layer: one 40,000-point coastline filled over a sigma-8
// shadow, then stroked at widths 10, 22 and 38 (the map's halo bands).
Path landOutline(double turn = 0) {
  Path coast;
  const int n = 40000;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    const double r = 300 + 40 * std::sin(a * 7 + turn) + 18 * std::sin(a * 53) + 6 * std::sin(a * 311) +
                     2 * std::sin(a * 1999);
    const QPointF p(640 + r * std::cos(a) * 1.6, 400 + r * std::sin(a));
    if (i == 0) coast.moveTo(p.x(), p.y());
    else coast.lineTo(p.x(), p.y());
  }
  coast.close();
  return coast;
}

// The same outline every frame (its device-pixel polylines are kept with
// the path), or a new one each frame, as while the map pans (argument 1).
void BM_LandLayer(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  Path coast = landOutline();
  QImage frame(1280, 800, QImage::Format_ARGB32_Premultiplied);
  int frameNumber = 0;
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      coast = landOutline(0.001 * ++frameNumber);
      state.ResumeTiming();
    }
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    PaintContext context{painter, 1, &frame};
    Canvas canvas(context);
    Paint shadow{Color(0x66000000)};
    shadow.maskBlurSigma = 8;
    canvas.drawPath(coast, shadow);
    for (double w : {38.0, 22.0, 10.0}) {
      Paint band{Color(0x332F6FED), PaintStyle::stroke, w};
      band.strokeJoin = StrokeJoin::round;
      canvas.drawPath(coast, band);
    }
    canvas.drawPath(coast, Paint{Color(0xFFE8EEF4)});
    painter.end();
    benchmark::DoNotOptimize(frame.constBits());
  }
}
BENCHMARK(BM_LandLayer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return selvane::bench::runViewBenchmarks(argc, argv); }
