/*
 * Shapes, measures and paints styled text through QTextLayout. text() and richText() make a view
 * that copies its spans, style and options into a render box; the box's layout pass runs
 * Paragraph::perform, and the lines it leaves behind serve both painting and the lookup of tapped
 * spans. measureText and paintTextAt run the same Paragraph without a view. Fonts come from
 * toQFont, which first tries to register the family substitutions, and those need a running
 * QGuiApplication.
 */
#include "toolkit/ui/text.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "toolkit/core/debug_print.h"
#include "toolkit/ui/qt_convert.h"
#include "toolkit/ui/render_box.h"
#include "toolkit/ui/semantics.h"

#ifndef SELVANE_FONTCONFIG_FILE
#define SELVANE_FONTCONFIG_FILE ""
#endif

namespace selvane::ui {

namespace {

// The project's Latin face has tabular digits by default; the CJK face
// follows for Chinese, the colour emoji face last (it has digits too).
const QStringList kFallbacks = {"Lato", "Noto Sans CJK SC", "Noto Color Emoji"};

// Measuring and painting both happen at 96 DPI on raster images.
QPaintDevice& measureDevice() {
  static QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
  return device;
}

// Families are tried in order: the style's own, its fallbacks, then the project's, without
// repeating a project one. A fontSize of 16 becomes 12 points; the 0.1 floor keeps the size
// positive, as Qt requires.
QFont toQFont(const TextStyle& s) {
  installFonts();
  QStringList families{QString::fromStdString(s.fontFamily)};
  for (const auto& f : s.fontFamilyFallback) families << QString::fromStdString(f);
  for (const auto& f : kFallbacks) {
    if (!families.contains(f)) families << f;
  }
  QFont font;
  font.setFamilies(families);
  // Point sizes at 96 DPI keep fractional pixel sizes (pixel sizes are whole).
  font.setPointSizeF(std::max(0.1, s.fontSize) * 72.0 / 96.0);
  font.setWeight(QFont::Weight(std::clamp(s.fontWeight, 100, 900)));
  font.setItalic(s.italic);
  font.setStrikeOut(s.lineThrough);
  font.setUnderline(s.underline);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::PreferAntialias);
  if (s.letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, s.letterSpacing);
  font.setKerning(true);
  return font;
}

// One placed line, in paragraph coordinates. `top` and `height` describe the whole line box, not
// the glyphs, and `index` finds the line in the QTextLayout.
struct Line {
  int index;
  double top;
  double height;
  double baseline;
  double width;
};

// A laid-out paragraph: Qt shapes and breaks lines; we place them, so line
// height can be a multiple of the size.
struct Paragraph {
  QString text;
  std::vector<TextSpan> spans;
  std::vector<std::pair<int, int>> spanRanges;  // [start, end) in text
  TextStyle style;
  TextOptions options;
  std::unique_ptr<QTextLayout> layout;
  std::vector<Line> lines;
  double width = 0, height = 0;
  // Set when lines were left out, or when an unwrapped line is wider than allowed.
  bool exceeded = false;

  // Replaces the layout and all results, so perform can call it twice. `content` may be a
  // shortened copy of `text`.
  void build(const QString& content, double maxWidth) {
    layout = std::make_unique<QTextLayout>(content, toQFont(style), &measureDevice());
    QList<QTextLayout::FormatRange> formats;
    for (std::size_t i = 0; i < spans.size() && i < spanRanges.size(); ++i) {
      auto [start, end] = spanRanges[i];
      // Ranges refer to the full text: with 9 units of content, [5, 12) becomes [5, 9) and [10,
      // 12) is skipped.
      end = std::min<int>(end, int(content.size()));
      if (end <= start) continue;
      const TextStyle& s = spans[i].style ? *spans[i].style : style;
      QTextCharFormat f;
      f.setFont(toQFont(s));
      f.setForeground(toQColor(s.color));
      formats.push_back({start, end - start, f});
    }
    // Text without spans, as in measureText and paintTextAt, still needs a format to carry its
    // colour.
    if (spans.empty()) {
      QTextCharFormat f;
      f.setForeground(toQColor(style.color));
      formats.push_back({0, int(content.size()), f});
    }
    layout->setFormats(formats);
    QTextOption option;
    // A word too long for a line is broken inside rather than left to overflow.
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
      // Checked only once another line exists, so text that fills exactly maxLines does not count
      // as exceeded.
      if (int(lines.size()) >= maxLines) {
        exceeded = true;
        break;
      }
      // Widths from 1e8 up mean unbounded. Unwrapped text gets the huge width too, and its
      // overflow is detected after the loop.
      if (options.softWrap && maxWidth < 1e8) line.setLineWidth(maxWidth);
      else line.setLineWidth(1e8);
      const double natural = line.ascent() + line.descent();
      // A height of 1.5 at size 16 gives 24; if ascent and descent make 20, the glyphs start 2
      // below the line's top.
      const double lineHeight = style.height ? *style.height * style.fontSize : natural + line.leading();
      // Extra height goes half above, half below the glyphs.
      const double top = y + (lineHeight - natural) / 2;
      line.setPosition(QPointF(0, top));
      lines.push_back({line.lineNumber(), y, lineHeight, top + line.ascent(), line.naturalTextWidth()});
      width = std::max(width, line.naturalTextWidth());
      y += lineHeight;
    }
    layout->endLayout();
    height = y;
    if (!exceeded && !options.softWrap && maxWidth < 1e8 && width > maxWidth + 0.01) exceeded = true;
  }

  // Lays the text out in full first, then a second time with a shortened last line if an ellipsis
  // is wanted and something did not fit.
  void perform(double maxWidth) {
    build(text, maxWidth);
    if (!(options.ellipsis && exceeded) || lines.empty()) return;
    // Cut the last visible line and end it with an ellipsis that fits.
    const QTextLine last = layout->lineAt(lines.back().index);
    const int start = last.textStart();
    // Without a width limit, the widest line of the first pass sets the room.
    const double room = maxWidth < 1e8 ? maxWidth : width;
    QString rest = text.mid(start);
    const QFont font = toQFont(style);
    QString cut = rest;
    // `rest` runs to the end of the text, past the visible line, and loses one UTF-16 unit per
    // try. At n == 0 the bare ellipsis is taken even if it is too wide.
    for (int n = int(rest.size()); n >= 0; --n) {
      cut = rest.left(n).trimmed() + QChar(0x2026);
      QTextLayout probe(cut, font, &measureDevice());
      probe.beginLayout();
      QTextLine l = probe.createLine();
      l.setLineWidth(1e8);
      probe.endLayout();
      if (l.naturalTextWidth() <= room || n == 0) break;
    }
    const QString shortened = text.left(start) + cut;
    const auto keep = options;
    // Caps the second pass at the lines already shown, so the ellipsis cannot wrap onto a new one.
    // The caller's options are put back afterwards.
    options.maxLines = int(lines.size());
    build(shortened, maxWidth);
    options = keep;
    // The second build cleared this, but the original text was still cut.
    exceeded = true;
  }

  // Left edge of a line in its box: a 60 wide line in a box of 100 starts at 20 centred and at 40
  // for end.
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

class RenderParagraph final : public RenderBox {
 public:
  Paragraph p;
  // The spans' text joined, with its newlines kept; updateRender compares against it to detect a
  // change.
  std::string plain;
  std::string debugName() const override { return "RenderParagraph"; }
  // Without a tappable span the paragraph claims no hits for itself.
  bool hitTestSelf(QPointF) const override {
    return std::any_of(p.spans.begin(), p.spans.end(), [](const TextSpan& s) { return bool(s.onTap); });
  }
  void describeSemantics(SemanticsData& data) const override { data.label = plain; }
  // A tap counts when press and release fall on the same span, less than 18 apart. A throwing
  // callback is reported here, so downSpan_ is still reset.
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
    p.perform(maxW);
    // Rounds to hundredths, halves down: 50.126 gives 50.13 and 50.125 gives 50.12. Adding 0.0
    // turns the negative zero of an empty width into plain zero.
    setSize({std::ceil(p.width * 100 - 0.5) / 100 + 0.0, p.height});
    // Centre and end alignment need the full width to align within; otherwise the box hugs its
    // text.
    if (constraints().hasBoundedWidth() && p.options.align != TextAlign::start && p.options.align != TextAlign::left) {
      setSize({constraints().maxWidth, p.height});
    }
  }
  void paintContent(PaintContext& context, QPointF offset) override {
    if (!p.layout) return;
    QPainter& painter = context.painter;
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const Line& l : p.lines) {
      QTextLine line = p.layout->lineAt(l.index);
      // The line already holds its vertical position from build, so only the alignment shift is
      // added.
      line.draw(&painter, offset + QPointF(p.lineX(l, size().width()), 0));
    }
    painter.restore();
  }

 private:
  // Index of the span under a local point, or -1 beside the text, above or below it.
  int spanAt(QPointF local) const {
    for (const Line& l : p.lines) {
      if (local.y() < l.top || local.y() >= l.top + l.height) continue;
      const QTextLine line = p.layout->lineAt(l.index);
      const double x = local.x() - p.lineX(l, size().width());
      if (x < 0 || x > l.width) return -1;
      // Asks for the character under x, not the nearest gap, so the right half of a span's last
      // letter still belongs to that span.
      const int cursor = line.xToCursor(x, QTextLine::CursorOnCharacter);
      for (std::size_t i = 0; i < p.spanRanges.size(); ++i) {
        if (cursor >= p.spanRanges[i].first && cursor < p.spanRanges[i].second) return int(i);
      }
    }
    return -1;
  }
  int downSpan_ = -1;
  QPointF downAt_;
};

class ParagraphView final : public RenderView {
 public:
  std::vector<TextSpan> spans;
  TextStyle style;
  TextOptions options;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderParagraph>(); }
  // `render` must be a box made by createRender, as the cast is unchecked.
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderParagraph&>(render);
    std::string plain;
    for (const auto& s : spans) plain += s.text;
    // Callbacks are always taken over; the layout only when the text changed.
    const bool same = r.plain == plain && r.p.style == style && r.p.options.align == options.align &&
                      r.p.options.maxLines == options.maxLines && r.p.options.ellipsis == options.ellipsis &&
                      r.p.options.softWrap == options.softWrap && sameStyles(r.p.spans);
    // Must follow the comparison above, which reads the old spans.
    r.p.spans = spans;
    if (same) return;
    r.plain = plain;
    r.p.style = style;
    r.p.options = options;
    // QTextLayout breaks lines only at U+2028.
    r.p.text = QString::fromStdString(plain).replace(QChar('\n'), QChar::LineSeparator);
    r.p.spanRanges.clear();
    int at = 0;
    for (const auto& s : spans) {
      // Counted in UTF-16 units, as QTextLayout cursors are: "é" may be two bytes in the string
      // but one unit here. Swapping newlines one for one keeps these offsets valid.
      const int n = int(QString::fromStdString(s.text).size());
      r.p.spanRanges.push_back({at, at + n});
      at += n;
    }
    r.markNeedsLayout();
  }

 private:
  // Compares span by span, since "ab" + "c" and "a" + "bc" join to the same text but may be styled
  // differently. onTap is left out.
  bool sameStyles(const std::vector<TextSpan>& old) const {
    if (old.size() != spans.size()) return false;
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (old[i].text != spans[i].text || old[i].style != spans[i].style) return false;
    }
    return true;
  }
};

}  // namespace

ViewPtr text(std::string content, TextStyle style, TextOptions options) {
  auto v = std::make_shared<ParagraphView>();
  // A span without a style takes the paragraph's.
  v->spans.push_back(TextSpan{std::move(content), std::nullopt, {}});
  v->style = std::move(style);
  v->options = options;
  return v;
}

ViewPtr richText(std::vector<TextSpan> spans, TextStyle style, TextOptions options) {
  auto v = std::make_shared<ParagraphView>();
  v->spans = std::move(spans);
  v->style = std::move(style);
  v->options = options;
  return v;
}

// A maxWidth of 1e8 or more measures without wrapping. Baselines are distances from the
// paragraph's top.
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

// Before the application exists this returns without setting `done`, so a later call, such as the
// next toQFont, tries again.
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
}

// A value already in the environment wins. Call it before fonts are first used, since fontconfig
// reads the variable when it loads its configuration.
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
  // With no width limit, lines align within the widest one.
  const double boxWidth = maxWidth < 1e8 ? maxWidth : p.width;
  for (const Line& l : p.lines) p.layout->lineAt(l.index).draw(&painter, at + QPointF(p.lineX(l, boxWidth), 0));
}

}  // namespace selvane::ui
