#include "toolkit/ui/text/text.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRawFont>
#include <QHash>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/qt_convert.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/focus.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/text/monospace_font.h"

#ifndef SELVANE_FONTCONFIG_FILE
#define SELVANE_FONTCONFIG_FILE ""
#endif

namespace selvane::ui {

namespace {

// The project's Latin face has tabular digits by default; the CJK face
// follows for Chinese, the colour emoji face last (it has digits too).
const QStringList kFallbacks = {"Lato", "Noto Sans CJK SC", "Noto Color Emoji"};

QPaintDevice& measureDevice() { return textMeasureDevice(); }

// Qt 6.4 rounds a font's pixel size to a whole number when it picks the
// font engine (16.5 would lay out as 17). Paragraphs with fractional sizes
// are therefore laid out `scale` times larger, at a whole size, and drawn
// with the painter scaled back by the same factor.
double layoutScaleFor(const std::vector<double>& sizes) {
  for (double k : {1.0, 2.0, 4.0, 8.0}) {
    if (std::all_of(sizes.begin(), sizes.end(),
                    [k](double s) { return std::abs(s * k - std::round(s * k)) < 1e-6; })) {
      return k;
    }
  }
  return 16;  // within 1/32 px of any size
}

// What one paragraph shapes is bounded, whatever the text: a name from a
// backend may be 10 kB, or hundreds of colour-emoji flags (each a bitmap glyph
// load, a third of a millisecond apiece), and laying it out must not hold a
// frame. A paragraph of a few lines (maxLines, or one line without wrapping)
// is shaped from a few graphemes per line (as many as the width could hold
// at the narrowest advance, between kFirstGraphemesPerLine and
// kMostFirstGraphemesPerLine, so a short label is shaped once), twice as many
// each time while they all fit, so only about what it shows is shaped; at
// most kMaxGraphemesPerLine
// a line, and kMaxShapedGraphemes (kMaxShapedUnits) in all. Past that the
// text is cut at a grapheme and ends with an ellipsis. The paragraph keeps its
// full text for copy and the screen reader.
constexpr int kMaxShapedGraphemes = 10000;
constexpr qsizetype kMaxShapedUnits = 40000;  // UTF-16 units
constexpr int kMaxGraphemesPerLine = 256;
constexpr int kFirstGraphemesPerLine = 16;
constexpr int kMostFirstGraphemesPerLine = 64;
// The narrowest advance a grapheme is expected to have (a space, an "i"),
// in font sizes: how many the width could hold at most, for a first try.
constexpr double kNarrowestAdvance = 0.25;

// `text` cut after `maxGraphemes` graphemes or `kMaxShapedUnits` units, with
// an ellipsis; `text` itself when it is shorter.
QString boundedForShaping(const QString& text, int maxGraphemes, bool* cut) {
  *cut = false;
  if (text.size() <= maxGraphemes) return text;  // a grapheme is one unit or more
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  qsizetype end = 0;
  for (qsizetype next = finder.toNextBoundary(); next >= 0; next = finder.toNextBoundary()) {
    if (next > kMaxShapedUnits || ++count > maxGraphemes) {
      *cut = true;
      return text.left(end) + QChar(0x2026);
    }
    end = next;
  }
  return text;
}

// The grapheme boundaries of `text` (0 and its length included).
std::vector<int> graphemeBoundaries(const QString& text) {
  std::vector<int> at{0};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype next = finder.toNextBoundary(); next >= 0; next = finder.toNextBoundary()) {
    if (next > at.back()) at.push_back(int(next));
  }
  return at;
}

}  // namespace

QFont toQFont(const TextStyle& s, double scale) {
  installFonts();
  QStringList families{QString::fromStdString(s.fontFamily)};
  // A list of families takes no substitutes for its first name: the
  // monospace alias names its face itself.
  if (s.fontFamily == kMonospaceFontFamily) families = {"DejaVu Sans Mono"};
  for (const auto& f : s.fontFamilyFallback) families << QString::fromStdString(f);
  for (const auto& f : kFallbacks) {
    if (!families.contains(f)) families << f;
  }
  QFont font;
  font.setFamilies(families);
  // Point sizes at 96 DPI keep fractional pixel sizes (pixel sizes are whole).
  font.setPointSizeF(std::max(0.1, s.fontSize) * scale * 72.0 / 96.0);
  font.setWeight(QFont::Weight(std::clamp(s.fontWeight, 100, 900)));
  font.setItalic(s.italic);
  font.setStrikeOut(s.lineThrough);
  font.setUnderline(s.underline);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::PreferAntialias);
  if (s.letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, s.letterSpacing * scale);
  font.setKerning(true);
  return font;
}

// Measuring and painting both happen at 96 DPI on raster images.
QPaintDevice& textMeasureDevice() {
  static QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
  return device;
}

namespace {

struct Line {
  int index;
  double top;
  double height;
  double baseline;
  double width;
};

// Paragraphs laid out afresh so far (see paragraphsShaped).
std::uint64_t shapedParagraphs = 0;

// A laid-out paragraph: Qt shapes and breaks lines; we place them, so line
// height can be a multiple of the size. Lines and sizes are logical pixels;
// the QTextLayout works `scale` times larger (see layoutScaleFor).
struct Paragraph {
  QString text;
  // What is laid out: `text`, or its start and an ellipsis (see perform).
  QString shaped;
  std::vector<TextSpan> spans;
  std::vector<std::pair<int, int>> spanRanges;  // [start, end) in text
  TextStyle style;
  TextOptions options;
  std::unique_ptr<QTextLayout> layout;
  std::vector<Line> lines;
  double width = 0, height = 0;
  bool exceeded = false;
  double scale = 1;
  // Laid out with formats (spans in styles of their own).
  bool formatted = false;
  // The width the layout was made for, and whether the text, style,
  // options or spans changed since.
  double laidWidth = -1;
  bool stale = true;
  std::optional<QFont> font_;
  TextStyle fontStyle_;
  double fontScale_ = 0;

  // The paragraph's font at `scale`, made again only when the style or
  // the scale changed: a fresh QFont looks its face up again, a kept one has
  // it at hand.
  const QFont& font() {
    if (!font_ || fontStyle_ != style || fontScale_ != scale) {
      font_ = toQFont(style, scale);
      fontStyle_ = style;
      fontScale_ = scale;
    }
    return *font_;
  }

  // Whether every span is drawn in the paragraph's own style: then the
  // layout needs no formats (they cost a format collection per layout) and
  // the colour is the painter's pen.
  bool plainStyled() const {
    return std::all_of(spans.begin(), spans.end(), [&](const TextSpan& s) { return !s.style || *s.style == style; });
  }

  void chooseScale() {
    std::vector<double> sizes{style.fontSize};
    for (const auto& span : spans) {
      if (span.style) sizes.push_back(span.style->fontSize);
    }
    scale = layoutScaleFor(sizes);
  }

  // Draws line `l` with the paragraph's box at `origin`.
  void drawLine(QPainter& painter, const Line& l, QPointF origin, double boxWidth) const {
    painter.save();
    painter.translate(origin + QPointF(lineX(l, boxWidth), 0));
    if (scale != 1) painter.scale(1 / scale, 1 / scale);
    // The pen a format's foreground would give.
    if (!formatted) painter.setPen(QPen(QBrush(toQColor(style.color)), 0));
    layout->lineAt(l.index).draw(&painter, QPointF());
    painter.restore();
  }

  void build(const QString& content, double maxWidth) {
    const double k = scale;
    layout = std::make_unique<QTextLayout>(content, font(), &measureDevice());
    formatted = !plainStyled();
    QList<QTextLayout::FormatRange> formats;
    for (std::size_t i = 0; formatted && i < spans.size() && i < spanRanges.size(); ++i) {
      auto [start, end] = spanRanges[i];
      end = std::min<int>(end, int(content.size()));
      if (end <= start) continue;
      const TextStyle& s = spans[i].style ? *spans[i].style : style;
      QTextCharFormat f;
      f.setFont(toQFont(s, k));
      f.setForeground(toQColor(s.color));
      formats.push_back({start, end - start, f});
    }
    if (formatted) layout->setFormats(formats);
    QTextOption option;
    option.setWrapMode(options.softWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    lines.clear();
    width = height = 0;
    exceeded = false;
    layout->beginLayout();
    double y = 0;
    const int maxLines = options.maxLines.value_or(1 << 30);
    while (true) {
      QTextLine line = layout->createLine();
      if (!line.isValid()) break;
      if (int(lines.size()) >= maxLines) {
        exceeded = true;
        break;
      }
      if (options.softWrap && maxWidth < 1e8) line.setLineWidth(maxWidth * k);
      else line.setLineWidth(1e8);
      const double natural = (line.ascent() + line.descent()) / k;
      const double lineHeight = style.height ? *style.height * style.fontSize : natural + line.leading() / k;
      // Extra height goes half above, half below the glyphs.
      const double top = y + (lineHeight - natural) / 2;
      line.setPosition(QPointF(0, top * k));
      const double lineWidth = line.naturalTextWidth() / k;
      lines.push_back({line.lineNumber(), y, lineHeight, top + line.ascent() / k, lineWidth});
      width = std::max(width, lineWidth);
      y += lineHeight;
    }
    layout->endLayout();
    height = y;
    if (!exceeded && !options.softWrap && maxWidth < 1e8 && width > maxWidth + 0.01) exceeded = true;
  }

  // Takes over the font another paragraph already looked up.
  void adoptFont(const Paragraph& other) {
    font_ = other.font_;
    fontStyle_ = other.fontStyle_;
    fontScale_ = other.fontScale_;
  }

  void perform(double maxWidth) {
    ++shapedParagraphs;
    laidWidth = maxWidth;
    stale = false;
    chooseScale();
    const std::int64_t lineBudget =
        options.maxLines ? std::max(1, *options.maxLines) : options.softWrap ? kMaxShapedGraphemes : 1;
    const std::int64_t most = std::min<std::int64_t>(kMaxShapedGraphemes, lineBudget * kMaxGraphemesPerLine);
    std::int64_t first = kFirstGraphemesPerLine;
    if (maxWidth < 1e8) {
      const double fitting = std::ceil(maxWidth / (kNarrowestAdvance * std::max(1.0, style.fontSize)));
      first = std::int64_t(std::clamp(fitting, double(kFirstGraphemesPerLine), double(kMostFirstGraphemesPerLine)));
    }
    std::int64_t budget = maxWidth < 1e8 ? std::min(most, lineBudget * first) : most;
    bool cut = false;
    for (;;) {
      shaped = boundedForShaping(text, int(budget), &cut);
      build(shaped, maxWidth);
      // Cut but shown whole: more of it may fit.
      if (!cut || exceeded || budget >= most) break;
      budget = std::min(most, budget * 2);
    }
    const bool overflowed = exceeded;
    exceeded = exceeded || cut;
    if (!(options.ellipsis && overflowed) || lines.empty()) return;
    // Cut the last visible line and end it with an ellipsis that fits: the
    // longest run of its graphemes that does (widths grow with the run, so a
    // halving search needs a handful of probes).
    const QTextLine last = layout->lineAt(lines.back().index);
    const int start = last.textStart();
    const double room = maxWidth < 1e8 ? maxWidth : width;
    const QString rest = shaped.mid(start);
    const QFont& font = this->font();
    const std::vector<int> bounds = graphemeBoundaries(rest);
    auto withEllipsis = [&](std::size_t n) { return rest.left(bounds[n]).trimmed() + QChar(0x2026); };
    auto fits = [&](std::size_t n) {
      QTextLayout probe(withEllipsis(n), font, &measureDevice());
      probe.beginLayout();
      QTextLine l = probe.createLine();
      l.setLineWidth(1e8);
      probe.endLayout();
      return l.naturalTextWidth() / scale <= room;
    };
    std::size_t lo = 0, hi = bounds.size() - 1;  // the answer lies in [lo, hi]
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo + 1) / 2;
      if (fits(mid)) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    const QString shortened = shaped.left(start) + withEllipsis(lo);
    const auto keep = options;
    options.maxLines = int(lines.size());
    shaped = shortened;
    build(shaped, maxWidth);
    options = keep;
    exceeded = true;
  }

  double lineX(const Line& l, double boxWidth) const {
    switch (options.align) {
      case TextAlign::left:
      case TextAlign::start: return 0;
      case TextAlign::right:
      case TextAlign::end: return boxWidth - l.width;
      case TextAlign::center: return (boxWidth - l.width) / 2;
    }
    return 0;
  }
};

// Where a glyph's outline reaches, in its font's pixels from its origin;
// empty for a glyph without one (a space, a colour bitmap). The font's
// metrics alone fall short of some glyphs' marks (a ring above a capital),
// which then paint outside what the metrics say.
QRectF glyphOutlineBounds(const QRawFont& font, quint32 glyph) {
  // Kept for the life of the process (fonts are few, their glyphs in use a
  // few hundred): an outline is read only the first time.
  static auto* known = new QHash<std::pair<QRawFont, quint32>, QRectF>();
  const std::pair<QRawFont, quint32> key{font, glyph};
  if (const auto it = known->constFind(key); it != known->constEnd()) return *it;
  if (known->size() > 8192) known->clear();
  const QRectF bounds = font.pathForGlyph(glyph).boundingRect();
  known->insert(key, bounds);
  return bounds;
}

// Whether a font draws its glyphs from outlines. A colour bitmap font
// (emoji) is asked for none: asking for a glyph's path there leaves the font
// unable to draw that glyph, and its metrics bound its bitmaps anyway.
bool drawsOutlines(const QRawFont& font) {
  static auto* known = new QHash<QRawFont, bool>();
  if (const auto it = known->constFind(font); it != known->constEnd()) return *it;
  bool outlines = true;
  for (const char* table : {"CBLC", "sbix", "COLR", "EBLC"}) {
    if (!font.fontTable(table).isEmpty()) outlines = false;
  }
  known->insert(font, outlines);
  return outlines;
}

// The outlines of a run's glyphs where the run places them.
QRectF outlineBounds(const QGlyphRun& run) {
  const QRawFont font = run.rawFont();
  if (!drawsOutlines(font)) return {};
  const QList<quint32> glyphs = run.glyphIndexes();
  const QList<QPointF> positions = run.positions();
  QRectF out;
  for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
    const QRectF g = glyphOutlineBounds(font, glyphs[i]);
    if (!g.isEmpty()) out |= g.translated(positions[i]);
  }
  return out;
}

// A short label keeps the paragraph it showed before its last change: a
// label that goes back to an earlier text (a status, a toggled name) is not
// shaped again. Longer texts keep nothing.
constexpr qsizetype kKeptTextUnits = 128;

class RenderParagraph final : public RenderBox {
 public:
  Paragraph p;
  // What was shown before the last change, laid out (see kKeptTextUnits).
  std::unique_ptr<Paragraph> kept;
  // Sets the laid-out paragraph aside before its inputs change.
  void keepShown() {
    if (!p.layout || p.stale || p.text.size() > kKeptTextUnits) {
      kept.reset();
      return;
    }
    kept = std::make_unique<Paragraph>(std::move(p));
    p = Paragraph();
    p.adoptFont(*kept);
  }
  std::string plain;
  // A selected range [first, second) of p.text, painted behind the glyphs.
  std::pair<int, int> selection{0, 0};
  Color selectionColor = 0x663390FF;
  // The text position nearest to a local point.
  int positionAt(QPointF local) const {
    if (!p.layout || p.lines.empty()) return 0;
    const Line* hit = &p.lines.back();
    for (const Line& l : p.lines) {
      if (local.y() < l.top + l.height) {
        hit = &l;
        break;
      }
    }
    const QTextLine line = p.layout->lineAt(hit->index);
    return line.xToCursor((local.x() - p.lineX(*hit, size().width())) * p.scale, QTextLine::CursorBetweenCharacters);
  }
  std::string debugName() const override { return "RenderParagraph"; }
  // What the glyphs cover (their own boxes, overhangs included), and the
  // line boxes when a selection is painted behind them; where that is not
  // known (drawn lines under or through the text), the box with a margin
  // for glyphs that overhang it (italics, fallback faces). Kept tight so a
  // changed label does not repaint the labels of the rows around it.
  QRectF paintBounds() const override {
    if (ink_ && selection.first == selection.second) return *ink_;
    const double m = 0.3 * p.style.fontSize;
    QRectF box = QRectF(QPointF(), size()).adjusted(-m, -m, m, m);
    return ink_ ? box | *ink_ : box;
  }
  bool hitTestSelf(QPointF) const override {
    return std::any_of(p.spans.begin(), p.spans.end(), [](const TextSpan& s) { return bool(s.onTap); });
  }
  void describeSemantics(SemanticsData& data) const override { data.label = plain; }
  void handleEvent(const PointerEvent& e) override {
    if (e.phase == PointerPhase::down) {
      downSpan_ = spanAt(e.localPosition);
      downAt_ = e.position;
    } else if (e.phase == PointerPhase::up) {
      const int span = spanAt(e.localPosition);
      if (span >= 0 && span == downSpan_ && QLineF(e.position, downAt_).length() < 18 && p.spans[span].onTap) {
        try {
          p.spans[span].onTap();
        } catch (...) {
          reportUncaught("text span tap", std::current_exception());
        }
      }
      downSpan_ = -1;
    } else if (e.phase == PointerPhase::cancel) {
      downSpan_ = -1;
    }
  }

 protected:
  void performLayout() override {
    const double maxW = constraints().hasBoundedWidth() ? constraints().maxWidth : 1e9;
    if (p.stale || !p.layout || p.laidWidth != maxW) p.perform(maxW);
    setSize({std::ceil(p.width * 100 - 0.5) / 100 + 0.0, p.height});
    if (constraints().hasBoundedWidth() && p.options.align != TextAlign::start && p.options.align != TextAlign::left) {
      setSize({constraints().maxWidth, p.height});
    }
    measureInk();
  }
  void paintContent(PaintContext& context, QPointF offset) override {
    if (!p.layout) return;
    QPainter& painter = context.painter;
    // The glyphs' bounds are exact (outlines and a pixel for antialiasing),
    // so a label beside the damage, which the box-wide margin of a partial
    // frame still takes in (a neighbouring row's label), paints nothing.
    if (context.cull && ink_ && selection.first == selection.second &&
        !painter.transform().mapRect(ink_->translated(offset)).intersects(*context.cull)) {
      return;
    }
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (selection.first != selection.second) paintSelection(painter, offset);
    for (const Line& l : p.lines) p.drawLine(painter, l, offset, size().width());
    painter.restore();
  }

 private:
  void paintSelection(QPainter& painter, QPointF offset) {
    const int from = std::min(selection.first, selection.second), to = std::max(selection.first, selection.second);
    for (const Line& l : p.lines) {
      const QTextLine line = p.layout->lineAt(l.index);
      const int start = std::max(from, line.textStart()), end = std::min(to, line.textStart() + line.textLength());
      if (start >= end) continue;
      const double x0 = line.cursorToX(start) / p.scale, x1 = line.cursorToX(end) / p.scale;
      const double left = offset.x() + p.lineX(l, size().width()) + std::min(x0, x1);
      painter.fillRect(QRectF(left, offset.y() + l.top, std::abs(x1 - x0), l.height), toQColor(selectionColor));
    }
  }
  int spanAt(QPointF local) const {
    for (const Line& l : p.lines) {
      if (local.y() < l.top || local.y() >= l.top + l.height) continue;
      const QTextLine line = p.layout->lineAt(l.index);
      const double x = local.x() - p.lineX(l, size().width());
      if (x < 0 || x > l.width) return -1;
      const int cursor = line.xToCursor(x * p.scale, QTextLine::CursorOnCharacter);
      for (std::size_t i = 0; i < p.spanRanges.size(); ++i) {
        if (cursor >= p.spanRanges[i].first && cursor < p.spanRanges[i].second) return int(i);
      }
    }
    return -1;
  }
  // The glyphs' boxes as the lines are drawn, a pixel wider for
  // antialiasing; none when a style draws lines the glyphs do not cover.
  void measureInk() {
    ink_.reset();
    if (!p.layout) return;
    auto drawsLines = [](const TextStyle& s) { return s.underline || s.lineThrough; };
    if (drawsLines(p.style)) return;
    for (const auto& span : p.spans) {
      if (span.style && drawsLines(*span.style)) return;
    }
    QRectF ink;
    for (const Line& l : p.lines) {
      const QTextLine line = p.layout->lineAt(l.index);
      for (const QGlyphRun& run : line.glyphRuns()) {
        const QRectF r = run.boundingRect() | outlineBounds(run);
        if (r.isEmpty()) continue;
        ink |= QRectF(r.left() / p.scale + p.lineX(l, size().width()), r.top() / p.scale, r.width() / p.scale,
                      r.height() / p.scale);
      }
    }
    ink_ = ink.isNull() ? QRectF() : ink.adjusted(-1, -1, 1, 1);
  }

  int downSpan_ = -1;
  QPointF downAt_;
  std::optional<QRectF> ink_;
};

class ParagraphView final : public RenderView {
 public:
  std::vector<TextSpan> spans;
  TextStyle style;
  TextOptions options;
  std::pair<int, int> selection{0, 0};
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderParagraph>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderParagraph&>(render);
    if (r.selection != selection) {
      r.selection = selection;
      r.markNeedsPaint();
    }
    std::string plain;
    for (const auto& s : spans) plain += s.text;
    // Callbacks are always taken over; the layout only when the text changed.
    const bool same = r.plain == plain && r.p.style == style && sameOptions(r.p.options) && sameStyles(r.p.spans);
    if (same) {
      r.p.spans = spans;
      return;
    }
    r.plain = plain;
    if (r.kept && !r.kept->stale && r.kept->layout && r.kept->style == style && sameOptions(r.kept->options) &&
        sameStyles(r.kept->spans)) {
      // Back to what was shown before: its layout is still good (performLayout
      // checks the width).
      std::swap(r.p, *r.kept);
      r.p.spans = spans;
      r.markNeedsLayout();
      return;
    }
    r.keepShown();
    r.p.spans = spans;
    r.p.stale = true;
    r.p.style = style;
    r.p.options = options;
    // QTextLayout breaks lines only at U+2028.
    r.p.text = QString::fromStdString(plain).replace(QChar('\n'), QChar::LineSeparator);
    r.p.spanRanges.clear();
    int at = 0;
    for (const auto& s : spans) {
      const int n = int(QString::fromStdString(s.text).size());
      r.p.spanRanges.push_back({at, at + n});
      at += n;
    }
    r.markNeedsLayout();
  }

 private:
  bool sameOptions(const TextOptions& old) const {
    return old.align == options.align && old.maxLines == options.maxLines && old.ellipsis == options.ellipsis &&
           old.softWrap == options.softWrap;
  }
  bool sameStyles(const std::vector<TextSpan>& old) const {
    if (old.size() != spans.size()) return false;
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (old[i].text != spans[i].text || old[i].style != spans[i].style) return false;
    }
    return true;
  }
};

// Read-only text the user can select (drag, double tap for a word, Ctrl+A)
// and copy (Ctrl+C) to the system clipboard. The selection goes when the
// text loses the focus.
class SelectableTextView final : public StatefulView {
 public:
  std::vector<TextSpan> spans;
  TextStyle style;
  TextOptions options;
  std::unique_ptr<StateBase> createState() const override;
};

class SelectableTextState final : public State<SelectableTextView> {
 public:
  void initState() override {
    node_.debugLabel = "selectable text";
    node_.skipTraversal = true;
    node_.onKey = [this](const KeyEvent& e) { return key(e); };
  }
  void didUpdateView(const SelectableTextView& old) override {
    std::string a, b;
    for (const auto& s : old.spans) a += s.text;
    for (const auto& s : view().spans) b += s.text;
    if (a != b) selection_ = {0, 0};
  }

  ViewPtr build(BuildContext&) override {
    auto paragraph = std::make_shared<ParagraphView>();
    paragraph->spans = view().spans;
    paragraph->style = view().style;
    paragraph->options = view().options;
    paragraph->options.selectable = false;
    paragraph->selection = selection_;
    PointerCallbacks pointer;
    pointer.behavior = HitTestBehavior::opaque;
    pointer.onPointerDown = [this](const PointerEvent& e) { down(e); };
    pointer.onPointerMove = [this](const PointerEvent& e) {
      if (dragging_) extendTo(e.localPosition);
    };
    pointer.onPointerUp = [this](const PointerEvent&) { dragging_ = false; };
    pointer.onPointerCancel = [this](const PointerEvent&) { dragging_ = false; };
    return focus({.node = &node_, .onFocusChange = [this](bool has) {
                    if (!has) setState([this] { selection_ = {0, 0}; });
                  }},
                 mouseRegion({.cursor = MouseCursor::text, .opaque = false}, listener(pointer, paragraph)));
  }

  std::string selectedText() const {
    const RenderParagraph* r = paragraph();
    if (!r) return {};
    const int from = std::min(selection_.first, selection_.second), to = std::max(selection_.first, selection_.second);
    return r->p.text.mid(from, to - from).replace(QChar::LineSeparator, QChar('\n')).toStdString();
  }

 private:
  RenderParagraph* paragraph() const {
    auto* e = dynamic_cast<Element*>(&context());
    return e ? dynamic_cast<RenderParagraph*>(findParagraph(e->renderObject())) : nullptr;
  }
  static RenderBox* findParagraph(RenderBox* box) {
    for (RenderBox* b = box; b; b = b->child()) {
      if (dynamic_cast<RenderParagraph*>(b)) return b;
    }
    return nullptr;
  }
  void down(const PointerEvent& e) {
    node_.requestFocus();
    RenderParagraph* r = paragraph();
    if (!r) return;
    const int at = r->positionAt(e.localPosition);
    const bool again = e.timeStamp - lastDown_ < std::chrono::microseconds(kDoubleTapTimeout) &&
                       QLineF(e.position, lastDownAt_).length() < kDoubleTapSlop;
    lastDown_ = e.timeStamp;
    lastDownAt_ = e.position;
    if (again) {
      selectWordAt(*r, at);
      dragging_ = false;
      return;
    }
    dragging_ = true;
    setState([&] { selection_ = {at, at}; });
  }
  void extendTo(QPointF local) {
    RenderParagraph* r = paragraph();
    if (!r) return;
    const int at = r->positionAt(local);
    if (at != selection_.second) setState([&] { selection_.second = at; });
  }
  // The run of letters and digits around `at` (or the one character there).
  void selectWordAt(RenderParagraph& r, int at) {
    const QString& t = r.p.text;
    const int n = int(t.size());
    auto word = [&](int i) { return i >= 0 && i < n && (t[i].isLetterOrNumber() || t[i] == QChar('_')); };
    int start = std::clamp(at, 0, n), end = start;
    if (!word(start) && word(start - 1)) --start;
    if (word(start)) {
      while (word(start - 1)) --start;
      end = start;
      while (word(end)) ++end;
    } else {
      end = std::min(n, start + 1);
    }
    setState([&] { selection_ = {start, end}; });
  }
  bool key(const KeyEvent& e) {
    if (e.phase == KeyPhase::up) return false;
    if (KeyCombo{Qt::Key_C, Qt::ControlModifier}.matches(e) || KeyCombo{Qt::Key_Copy}.matches(e)) {
      const std::string s = selectedText();
      if (!s.empty()) {
        if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(s));
      }
      return true;
    }
    if (KeyCombo{Qt::Key_A, Qt::ControlModifier}.matches(e)) {
      if (RenderParagraph* r = paragraph()) setState([&] { selection_ = {0, int(r->p.text.size())}; });
      return true;
    }
    return false;
  }

  FocusNode node_;
  std::pair<int, int> selection_{0, 0};
  bool dragging_ = false;
  std::chrono::microseconds lastDown_{-1000000000};
  QPointF lastDownAt_;
};

std::unique_ptr<StateBase> SelectableTextView::createState() const { return std::make_unique<SelectableTextState>(); }

}  // namespace

ViewPtr text(std::string content, TextStyle style, TextOptions options) {
  if (options.selectable) {
    auto v = std::make_shared<SelectableTextView>();
    v->spans.push_back(TextSpan{std::move(content), std::nullopt, {}});
    v->style = std::move(style);
    v->options = options;
    return v;
  }
  auto v = std::make_shared<ParagraphView>();
  v->spans.push_back(TextSpan{std::move(content), std::nullopt, {}});
  v->style = std::move(style);
  v->options = options;
  return v;
}

ViewPtr richText(std::vector<TextSpan> spans, TextStyle style, TextOptions options) {
  if (options.selectable) {
    auto v = std::make_shared<SelectableTextView>();
    v->spans = std::move(spans);
    v->style = std::move(style);
    v->options = options;
    return v;
  }
  auto v = std::make_shared<ParagraphView>();
  v->spans = std::move(spans);
  v->style = std::move(style);
  v->options = options;
  return v;
}

std::uint64_t paragraphsShaped() { return shapedParagraphs; }

bool paragraphWasCut(const RenderBox& box) {
  const auto* paragraph = dynamic_cast<const RenderParagraph*>(&box);
  return paragraph && paragraph->p.exceeded;
}

TextMetrics measureText(const std::string& content, const TextStyle& style, double maxWidth, TextOptions options) {
  Paragraph p;
  p.text = QString::fromStdString(content).replace(QChar('\n'), QChar::LineSeparator);
  p.style = style;
  p.options = options;
  p.perform(maxWidth);
  TextMetrics m;
  m.width = p.width;
  m.height = p.height;
  m.lineCount = int(p.lines.size());
  for (const Line& l : p.lines) m.baselines.push_back(l.baseline);
  m.didExceedMaxLines = p.exceeded;
  return m;
}

void installFonts() {
  static bool done = false;
  if (done || !QGuiApplication::instance()) return;
  done = true;
  QFont::insertSubstitutions(kDefaultFontFamily, kFallbacks);
  // The names the design's fallback list uses, mapped to what we ship.
  for (const char* name : {"PingFang SC", "Microsoft YaHei", "Noto Sans SC", "Source Han Sans SC"}) {
    QFont::insertSubstitutions(name, {"Noto Sans CJK SC", "Noto Color Emoji"});
  }
  QFont::insertSubstitutions("sans-serif", kFallbacks);
  QFont::insertSubstitutions(kMonospaceFontFamily, {"DejaVu Sans Mono", "Noto Sans CJK SC", "Noto Color Emoji"});
  QFont::insertSubstitutions("monospace", {"DejaVu Sans Mono", "Noto Sans CJK SC", "Noto Color Emoji"});
}

void useProjectFontConfig() {
  if (std::getenv("FONTCONFIG_FILE")) return;
  const char* file = SELVANE_FONTCONFIG_FILE;
  if (*file) setenv("FONTCONFIG_FILE", file, 1);
}

}  // namespace selvane::ui

namespace selvane::ui {

// Used by Canvas::drawText.
void paintTextAt(QPainter& painter, const std::string& content, const TextStyle& style, QPointF at, double maxWidth,
                 TextAlign align) {
  Paragraph p;
  p.text = QString::fromStdString(content);
  p.style = style;
  p.options.align = align;
  p.perform(maxWidth);
  const double boxWidth = maxWidth < 1e8 ? maxWidth : p.width;
  for (const Line& l : p.lines) p.drawLine(painter, l, at, boxWidth);
}

}  // namespace selvane::ui
