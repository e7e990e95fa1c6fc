/*
 * Draws the painting samples of the gallery and joins the page groups into one list. A page
 * function takes the gallery's colours and returns a titled grid, made by page() from captioned
 * cells; the text page lays out its own column instead. What the decoration and text views cannot
 * show is drawn by small custom painters straight on the canvas. These painters keep a copy of the
 * colours, because painting happens after the page function has returned.
 */
#include "examples/gallery/pages.h"
#include "examples/gallery/kit_pages.h"

#include <cmath>
#include <numbers>

#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::gallery {

using namespace ui;

// The values are given by position and have to follow the field order of the struct, starting with
// the dark flag. Colours are written with alpha first: 0x1F000000 is black at 31/255, about 12
// percent, which lets the line tint whatever lies under it.
GalleryColors GalleryColors::light() {
  return {false, 0xFFF4F5F7, 0xFFFFFFFF, 0xFF1A1C1E, 0xFF5F6670, 0xFF2F6FED, 0x1F000000};
}

// Here the translucent line colour is white at 0x33, that is 51/255 or 20 percent, since black
// would vanish on a dark background.
GalleryColors GalleryColors::darkSet() {
  return {true, 0xFF101214, 0xFF1C1F23, 0xFFE8EAED, 0xFF9AA0A8, 0xFF7AA7FF, 0x33FFFFFF};
}

namespace {

ViewPtr caption(const GalleryColors& c, const std::string& s) {
  return text(s, TextStyle{.color = c.textDim, .fontSize = 10.5});
}

// A labelled cell of a page's grid.
ViewPtr cell(const GalleryColors& c, const std::string& label, ViewPtr sample) {
  // The caption keeps its own height and the sample is centred in what is left of the 110 after
  // the gap of 4. Cells thus have one size whatever they hold, and the grid stays even.
  return sizedBox(120, 110, column({expanded(center(std::move(sample))), caption(c, label)}, {.gap = 4}));
}

// Cells flow from left to right and wrap: three of them need 3 × 120 + 2 × 8 = 376, so a narrower
// content area starts a new line after two.
ViewPtr page(const GalleryColors& c, const std::string& title, std::vector<ViewPtr> cells) {
  return box({.padding = EdgeInsets::all(12), .color = c.background},
             column({text(title, TextStyle{.color = c.text, .fontSize = 16.5, .fontWeight = 700}),
                     expanded(wrap(std::move(cells), {.spacing = 8, .runSpacing = 8}))},
                    {.crossAxisAlignment = CrossAxisAlignment::start, .gap = 8}));
}

// The decorated box has no child to take a size from, so the sized box around it sets one.
ViewPtr swatch(BoxDecoration d, double w = 72, double h = 48) { return sizedBox(w, h, decoratedBox(std::move(d))); }

// --- decoration --------------------------------------------------------------

ViewPtr decorationPage(const GalleryColors& c) {
  // The border sample forces the line colour to full alpha, as the set's own one is translucent.
  // The circle is given a square box of 48, and the pill asks for a radius far beyond the 16 that
  // is half its height.
  return page(c, "Decoration",
              {cell(c, "fill", swatch({.color = c.accent})),
               cell(c, "1-px border", swatch({.color = c.surface, .border = Border::all({c.border.withAlpha(0xFF), 1})})),
               cell(c, "one side", swatch({.color = c.surface, .border = Border{.bottom = BorderSide{c.accent, 3}}})),
               cell(c, "circle", swatch({.color = c.accent, .shape = BoxShape::circle}, 48, 48)),
               cell(c, "rounded 12",
                    swatch({.color = c.surface, .border = Border::all({c.accent, 1.5}),
                            .borderRadius = BorderRadius::circular(12)})),
               cell(c, "pill", swatch({.color = c.accent, .borderRadius = BorderRadius::circular(999)}, 96, 32))});
}

// --- shadows -------------------------------------------------------------------

ViewPtr shadowed(const GalleryColors& c, BoxShadow s) {
  return swatch({.color = c.surface, .borderRadius = BorderRadius::circular(10), .boxShadow = {s}}, 64, 44);
}

ViewPtr shadowsPage(const GalleryColors& c) {
  // The dark set needs a much stronger shadow to stand out from its background: alpha 0xCC is 80
  // percent, against 33 percent for 0x55.
  const Color ink = c.dark ? Color(0xCC000000) : Color(0x55000000);
  // A shadow lists colour, offset, blur and spread. With spread -6 the 64 by 44 swatch casts a
  // shape of 52 by 32, and the offset of 10 puts its lower edge at 44 - 6 + 10 = 48, so before
  // blurring it shows just 4 below the swatch. The last cell draws two shadows from one list.
  return page(c, "Shadows",
              {cell(c, "blur 12", shadowed(c, {ink, {0, 0}, 12, 0})),
               cell(c, "offset 0,8", shadowed(c, {ink, {0, 8}, 10, 0})),
               cell(c, "spread 6", shadowed(c, {ink, {0, 0}, 6, 6})),
               cell(c, "spread -6", shadowed(c, {ink, {0, 10}, 14, -6})),
               cell(c, "hard", shadowed(c, {ink, {4, 4}, 0, 0})),
               cell(c, "two", swatch({.color = c.surface,
                                      .borderRadius = BorderRadius::circular(10),
                                      .boxShadow = {BoxShadow{ink, {0, 1}, 3, 0},
                                                    BoxShadow{c.accent.withOpacity(0.5), {0, 10}, 20, -4}}},
                                     64, 44))});
}

// --- blur -------------------------------------------------------------------------

class Stripes final : public CustomPainter {
 public:
  explicit Stripes(GalleryColors c) : colors(c) {}
  GalleryColors colors;
  // Bars 6 wide start every 12, pink for even i and accent for odd. The loop tests the left edge,
  // so the last bar can run past the side: at a width of 110 it starts at 108 and ends at 114.
  void paint(Canvas& canvas, QSizeF size) const override {
    for (int i = 0; i * 12 < size.width(); ++i) {
      canvas.drawRect(QRectF(i * 12, 0, 6, size.height()), Paint{i % 2 ? colors.accent : Color(0xFFE0457B)});
    }
  }
  // Accent is the one field that paint reads, so it alone is compared. The cast relies on the old
  // painter being a Stripes as well.
  bool shouldRepaint(const CustomPainter& old) const override {
    return static_cast<const Stripes&>(old).colors.accent != colors.accent;
  }
};

ViewPtr blurPage(const GalleryColors& c) {
  auto stripes = [&] { return customPaint(std::make_shared<Stripes>(c)); };
  // A backdrop blur works on what has already been painted, so the stripes come first in each
  // stack. In the last cell the two panes of 45 stand 5 from the sides of a 110 wide box, which
  // leaves 110 - 10 - 90 = 10 of sharp stripes between them for comparison.
  return page(c, "Blur",
              {cell(c, "mask blur 4", blurred(4, swatch({.color = c.accent, .shape = BoxShape::circle}, 44, 44))),
               cell(c, "mask blur 1.5", blurred(1.5, text("Blur", TextStyle{.color = c.text, .fontSize = 22}))),
               cell(c, "backdrop 6",
                    sizedBox(110, 70,
                             stack({positionedFill(stripes()),
                                    positioned({.left = 15, .top = 15, .right = 15, .bottom = 15},
                                               backdropBlur(6, box({.color = c.surface.withOpacity(0.25)}),
                                                            BorderRadius::circular(12)))}))),
               cell(c, "backdrop 2 / 14",
                    sizedBox(110, 70,
                             stack({positionedFill(stripes()),
                                    positioned({.left = 5, .top = 10, .bottom = 10, .width = 45},
                                               backdropBlur(2, nullptr, BorderRadius::circular(6))),
                                    positioned({.top = 10, .right = 5, .bottom = 10, .width = 45},
                                               backdropBlur(14, nullptr, BorderRadius::circular(6)))})))});
}

// --- gradients ----------------------------------------------------------------------

class GradientRing final : public CustomPainter {
 public:
  explicit GradientRing(GalleryColors c) : colors(c) {}
  GalleryColors colors;
  void paint(Canvas& canvas, QSizeF size) const override {
    // The stroke is 8 wide and lies half outside its path, so it reaches 4 beyond the rectangle.
    // The inset of 6 keeps it, and its round caps, within the painter's area.
    const QRectF r = QRectF(QPointF(), size).adjusted(6, 6, -6, -6);
    Paint p{colors.accent, PaintStyle::stroke, 8};
    p.strokeCap = StrokeCap::round;
    // The gradient runs across shaderRect from corner to corner. Setting that to the ring's
    // rectangle spreads both colours over the whole ring.
    p.shader = LinearGradient{alignments::topLeft, alignments::bottomRight, {colors.accent, Color(0xFFE0457B)}};
    p.shaderRect = r;
    // Starts at the top, at -π/2, and turns clockwise by three quarters: -π/2 + 3π/2 = π, so it
    // ends at the left and the upper left quarter stays open.
    canvas.drawArc(r, -std::numbers::pi / 2, 1.5 * std::numbers::pi, false, p);
  }
  bool shouldRepaint(const CustomPainter&) const override { return false; }
};

ViewPtr gradientsPage(const GalleryColors& c) {
  // The three colours of the second sample pair up with its three stops. The middle one sits at
  // 0.2, which is 9.6 down a swatch 48 high, so the first blend is short and the second long.
  return page(c, "Gradients",
              {cell(c, "linear", swatch({.gradient = LinearGradient{.colors = {c.accent, Color(0xFFE0457B)}},
                                         .borderRadius = BorderRadius::circular(8)})),
               cell(c, "stops 0 .2 1",
                    swatch({.gradient = LinearGradient{alignments::topCenter, alignments::bottomCenter,
                                                       {Color(0xFFFFC857), Color(0xFFE0457B), c.accent},
                                                       {0, 0.2, 1}}})),
               cell(c, "radial", swatch({.gradient = RadialGradient{.colors = {kWhite, c.accent}},
                                         .shape = BoxShape::circle},
                                        52, 52)),
               cell(c, "on a stroke", customPaint(std::make_shared<GradientRing>(c), nullptr, QSizeF(56, 56)))});
}

// --- text ------------------------------------------------------------------------------

ViewPtr textPage(const GalleryColors& c) {
  const TextStyle base{.color = c.text, .fontSize = 13.5};
  // Copies base, lets the caller change the copy and returns it, so a sample differs from the
  // others in just the property it names.
  auto with = [&](auto change) {
    TextStyle s = base;
    change(s);
    return s;
  };
  // Repeats the frame and title style of page() but stacks its lines in a column, since text
  // samples vary in width and would not fit the fixed cells. The sized boxes limit the width where
  // a line has to be cut off or to wrap; the other lines take their natural width.
  return box({.padding = EdgeInsets::all(12), .color = c.background},
             column({text("Text", TextStyle{.color = c.text, .fontSize = 16.5, .fontWeight = 700}),
                     row({text("300", with([](TextStyle& s) { s.fontWeight = 300; })),
                          text("400", base), text("500", with([](TextStyle& s) { s.fontWeight = 500; })),
                          text("600", with([](TextStyle& s) { s.fontWeight = 600; })),
                          text("700", with([](TextStyle& s) { s.fontWeight = 700; })),
                          text("800", with([](TextStyle& s) { s.fontWeight = 800; }))},
                         {.gap = 10}),
                     text("Tabular 1111 / 8888 · 11.5 px",
                          with([](TextStyle& s) { s.fontSize = 11.5; })),
                     text("Letter spacing −0.4", with([](TextStyle& s) { s.letterSpacing = -0.4; })),
                     text("连接 · 服务器 · 🇩🇪 ✅", base),
                     text("Struck through", with([&](TextStyle& s) {
                            s.lineThrough = true;
                            s.color = c.textDim;
                          })),
                     sizedBox(220, {}, text("A long line that ends with an ellipsis where the box ends", base,
                                            {.maxLines = 1, .ellipsis = true})),
                     sizedBox(260, {},
                              richText({{"Line height 1.5, "}, {"a tappable span", with([&](TextStyle& s) {
                                                                  s.color = c.accent;
                                                                  s.underline = true;
                                                                }),
                                                                [] {}},
                                        {" and more words to wrap."}},
                                       with([](TextStyle& s) { s.height = 1.5; })))},
                    {.crossAxisAlignment = CrossAxisAlignment::start, .gap = 6}));
}

// --- painters ------------------------------------------------------------------------------

class Dial final : public CustomPainter {
 public:
  explicit Dial(GalleryColors c) : colors(c) {}
  GalleryColors colors;
  void paint(Canvas& canvas, QSizeF size) const override {
    const QPointF centre(size.width() / 2, size.height() / 2);
    // The margin of 4 leaves room for the outer half of the arc's stroke of 5. In a 64 by 64 area
    // the radius is 32 - 4 = 28.
    const double r = std::min(size.width(), size.height()) / 2 - 4;
    canvas.drawCircle(centre, r, Paint{colors.border.withAlpha(0xFF), PaintStyle::stroke, 1});
    // Angle 0 points along +x and angles turn clockwise: a quarter turn
    // ends straight down.
    Paint arc{colors.accent, PaintStyle::stroke, 5};
    arc.strokeCap = StrokeCap::round;
    // The rectangle is the square around the circle, so the arc lies exactly on the ring drawn
    // before it. The thin line that follows marks angle 0, where the arc begins.
    canvas.drawArc(QRectF(centre - QPointF(r, r), QSizeF(2 * r, 2 * r)), 0, std::numbers::pi / 2, false, arc);
    canvas.drawLine(centre, centre + QPointF(r, 0), Paint{colors.textDim, PaintStyle::stroke, 1});
  }
  bool shouldRepaint(const CustomPainter&) const override { return false; }
};

class Star final : public CustomPainter {
 public:
  explicit Star(GalleryColors c) : colors(c) {}
  GalleryColors colors;
  void paint(Canvas& canvas, QSizeF size) const override {
    // A self-crossing five-point star: the non-zero rule fills its centre.
    Path p;
    const QPointF centre(size.width() / 2, size.height() / 2);
    const double r = std::min(size.width(), size.height()) / 2 - 2;
    for (int i = 0; i < 5; ++i) {
      // Steps of 4π/5, or 144 degrees, skip a corner each time: -90, 54, 198, 342, 486. Five steps
      // make 720 degrees, two full turns, so the outline winds twice around the middle. A step of
      // 2π/5 would give a plain pentagon.
      const double a = -std::numbers::pi / 2 + i * 4 * std::numbers::pi / 5;
      const QPointF pt = centre + QPointF(std::cos(a), std::sin(a)) * r;
      i == 0 ? p.moveTo(pt.x(), pt.y()) : p.lineTo(pt.x(), pt.y());
    }
    // Draws the fifth edge, from the last corner back to the top.
    p.close();
    canvas.drawPath(p, Paint{colors.accent});
  }
  bool shouldRepaint(const CustomPainter&) const override { return false; }
};

class Caps final : public CustomPainter {
 public:
  explicit Caps(GalleryColors c) : colors(c) {}
  GalleryColors colors;
  void paint(Canvas& canvas, QSizeF size) const override {
    int i = 0;
    for (StrokeCap cap : {StrokeCap::butt, StrokeCap::round, StrokeCap::square}) {
      Paint p{colors.text, PaintStyle::stroke, 8};
      p.strokeCap = cap;
      // The counter rises after use, so the three lines lie at 10, 28 and 46.
      const double y = 10 + i++ * 18;
      // All three lines have the same end points, 12 in from the sides. The round and square caps
      // add half the stroke width, 4, at either end, so those lines look longer than the butt one.
      canvas.drawLine({12, y}, {size.width() - 12, y}, p);
    }
    Paint glow{colors.accent};
    glow.maskBlurSigma = 3;
    // Lies below the last line, whose stroke ends at 46 + 4 = 50; the disc begins at 64 - 6 = 58
    // before its blur of sigma 3.
    canvas.drawCircle({size.width() / 2, 64}, 6, glow);
  }
  bool shouldRepaint(const CustomPainter&) const override { return false; }
};

// The painters have no child to give them a size, so it is passed in. The caps sample needs 76 in
// height to hold its three lines and the glow beneath them.
ViewPtr paintersPage(const GalleryColors& c) {
  return page(c, "Painters",
              {cell(c, "arc 0 → π/2", customPaint(std::make_shared<Dial>(c), nullptr, QSizeF(64, 64))),
               cell(c, "non-zero star", customPaint(std::make_shared<Star>(c), nullptr, QSizeF(64, 64))),
               cell(c, "caps, glow", customPaint(std::make_shared<Caps>(c), nullptr, QSizeF(100, 76))),
               cell(c, "opacity, rotate",
                    row({opacity(0.5, swatch({.color = c.accent}, 36, 36)),
                         rotate(std::numbers::pi / 8, swatch({.color = c.accent}, 36, 36))},
                        {.mainAxisSize = MainAxisSize::min, .gap = 10}))});
}

}  // namespace

std::vector<GalleryPage> paintingPages() {
  return {{"Decoration", decorationPage, true}, {"Shadows", shadowsPage, true}, {"Blur", blurPage, true},
          {"Gradients", gradientsPage, true},   {"Text", textPage, true},       {"Painters", paintersPage, true}};
}

// The order is that of the rail: painting pages, interactive ones, then the kit pages. The gallery
// adds its map and design pages behind these and starts at index 0, so the first painting page is
// the one it opens with.
std::vector<GalleryPage> allPages() {
  auto out = paintingPages();
  for (auto& p : interactivePages()) out.push_back(std::move(p));
  for (auto& p : kitPages()) out.push_back(std::move(p));
  return out;
}

}  // namespace selvane::gallery
