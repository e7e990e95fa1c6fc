/*
 * Builds four gallery pages: layout samples, gestures and focus, animations, and images. The list
 * at the end pairs each page's name with a function that turns a colour set into a view tree. The
 * layout and image pages are plain functions of the colours. The input and animation pages are
 * views with a state object: a callback changes its fields inside setState, and the next build
 * reads them back. All four share the small helpers for headings, notes, chips and the padded
 * column.
 */
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "examples/gallery/pages.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/focus.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/navigation/tooltip.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/paint/image.h"
#include "toolkit/ui/text/text.h"

namespace selvane::gallery {

using namespace ui;

namespace {

ViewPtr title(const GalleryColors& c, const std::string& s) {
  return text(s, TextStyle{.color = c.text, .fontSize = 16.5, .fontWeight = 700});
}

ViewPtr note(const GalleryColors& c, const std::string& s) {
  return text(s, TextStyle{.color = c.textDim, .fontSize = 11.5});
}

// With `on` the fill takes the accent colour and the text turns white; the border stays the same
// in both states.
ViewPtr pill(const GalleryColors& c, const std::string& s, bool on = false) {
  return box({.padding = EdgeInsets::symmetric(10, 5),
              .decoration = BoxDecoration{.color = on ? c.accent : c.surface,
                                          .border = Border::all({c.border.withAlpha(0x66), 1}),
                                          .borderRadius = BorderRadius::circular(999)}},
             text(s, TextStyle{.color = on ? kWhite : c.text, .fontSize = 12.5}));
}

ViewPtr pageBox(const GalleryColors& c, std::vector<ViewPtr> children) {
  return box({.padding = EdgeInsets::all(12), .color = c.background},
             column(std::move(children), {.crossAxisAlignment = CrossAxisAlignment::start, .gap = 10}));
}

// --- layout ---------------------------------------------------------------------

ViewPtr layoutPage(const GalleryColors& c) {
  // Captures the colours by reference, so it may only be used while this function runs. A width or
  // height of 0 marks a side that the parent is expected to set, as under expanded or
  // positionedFill.
  auto block = [&](double w, double h) {
    return box({.width = w, .height = h,
                .decoration = BoxDecoration{.color = c.accent.withOpacity(0.7), .borderRadius = BorderRadius::circular(4)}});
  };
  // The numbers to expect: in the 300 wide spaceBetween row the blocks take 90, leaving two gaps
  // of 105. In the 1:2 row the gap of 6 leaves 294, shared as 98 and 196. The shift of -0.25 moves
  // a 30 wide block 7.5 to the left, and 80 wide at 16:9 gives a height of 45.
  return pageBox(
      c,
      {title(c, "Layout"), note(c, "row: start, gap 6 / spaceBetween / expanded 1:2"),
       row({block(40, 20), block(30, 20), block(20, 20)}, {.gap = 6}),
       sizedBox(
           300, {},
           row({block(40, 20), block(30, 20), block(20, 20)}, {.mainAxisAlignment = MainAxisAlignment::spaceBetween})),
       sizedBox(300, 20, row({expanded(block(0, 20)), expanded(block(0, 20), 2)}, {.gap = 6})),
       note(c, "stack with positioned children, fractional translation, aspect ratio, wrap"),
       row({sizedBox(90, 60,
                     stack({positionedFill(block(0, 0)), positioned({.right = 4, .bottom = 4}, pill(c, "4,4", true))})),
            sizedBox(60, 60, align(alignments::center, fractionalTranslation({-0.25, 0}, block(30, 30)))),
            sizedBox(80, {}, aspectRatio(16.0 / 9.0, block(0, 0))),
            sizedBox(120, {},
                     wrap({pill(c, "wrap"), pill(c, "into"), pill(c, "runs")}, {.spacing = 4, .runSpacing = 4}))},
           {.gap = 12})});
}

// --- input ----------------------------------------------------------------------

class InputDemo final : public StatefulView {
 public:
  explicit InputDemo(GalleryColors c) : colors(c) {}
  // The view's own copy, so it does not depend on how long the caller's colour set lives.
  GalleryColors colors;
  // Defined below the state class, which is still incomplete here and itself needs this class as
  // its template argument.
  std::unique_ptr<StateBase> createState() const override;
};

class InputDemoState final : public State<InputDemo> {
 public:
  // Text of the note under the title: the instructions until the first gesture, then the name of
  // the latest one.
  std::string last = "tap, double tap, long press or drag the card";
  // Sum of all drag deltas so far. A new drag goes on from where the last one ended, and nothing
  // here limits it or sets it back.
  QPointF dragged;
  bool hovered = false;
  ViewPtr build(BuildContext&) override {
    const GalleryColors& c = view().colors;
    // Makes a callback that holds its own copy of the text, because it runs long after `say` has
    // returned.
    auto say = [this](std::string s) { return [this, s] { setState([&] { last = s; }); }; };
    Gestures g;
    g.onTap = say("tap");
    g.onDoubleTap = say("double tap");
    g.onLongPress = [this](const TapDetails&) { setState([&] { last = "long press"; }); };
    // Deltas add up: (5, 0) and then (3, -2) leave the card at (8, -2). The inner function reads
    // `d` by reference, so it relies on setState running it before returning.
    g.onPanUpdate = [this](const DragDetails& d) {
      setState([&] {
        dragged += d.delta;
        last = "drag";
      });
    };
    ViewPtr card = box({.width = 140, .height = 70,
                        .decoration = BoxDecoration{.color = hovered ? c.accent : c.surface,
                                                    .border = Border::all({c.accent, 1}),
                                                    .borderRadius = BorderRadius::circular(12)}},
                       center(text("press me", TextStyle{.color = hovered ? kWhite : c.text})));
    MouseRegionCallbacks hover;
    hover.cursor = MouseCursor::click;
    hover.onEnter = [this](const PointerEvent&) { setState([&] { hovered = true; }); };
    hover.onExit = [this](const PointerEvent&) { setState([&] { hovered = false; }); };
    // The builder's function can run after this build has ended, so it captures the colours and
    // the name by value; capturing `c` this way copies the whole colour set, not the reference.
    auto field = [&](const std::string& name) {
      return focus({.onFocusChange = [](bool) {}}, builder([c, name](BuildContext&) { return pill(c, name); }));
    };
    // The translation is outermost, so the semantics, mouse region and gesture detector sit inside
    // it together with the card.
    return pageBox(c, {title(c, "Input"), note(c, last),
                       translate(dragged, semantics({.label = "gesture card", .button = true},
                                                    mouseRegion(hover, gestureDetector(g, card)))),
                       tooltip("Shown after the mouse rests here", pill(c, "hover for a tooltip")),
                       text("Selectable: drag over this line and press Ctrl+C to copy it.",
                            TextStyle{.color = c.text, .fontSize = 12.5}, {.selectable = true}),
                       row({field("Tab"), field("moves"), field("focus")}, {.gap = 6})});
  }
};

std::unique_ptr<StateBase> InputDemo::createState() const { return std::make_unique<InputDemoState>(); }

// --- animation ------------------------------------------------------------------

class AnimationDemo final : public StatefulView {
 public:
  explicit AnimationDemo(GalleryColors c) : colors(c) {}
  GalleryColors colors;
  std::unique_ptr<StateBase> createState() const override;
};

class AnimationDemoState final : public State<AnimationDemo> {
 public:
  bool on = false;
  // Key of the switcher's child. It grows with each tap, so the child gets a new key every time,
  // whereas `on` would only alternate between two values.
  int count = 0;
  ViewPtr build(BuildContext& context) override {
    const GalleryColors& c = view().colors;
    // One duration and curve for all the animated views below, so a tap sets them off in step.
    const AnimationSpec spec{std::chrono::milliseconds(400), curves::easeInOutCubic};
    ViewPtr dot = box({.width = 28, .height = 28,
                       .decoration = BoxDecoration{.color = c.accent, .shape = BoxShape::circle}});
    // Each animated view is given only its target for the current `on`; the steps between come
    // from the view itself. The disableAnimations setting changes just the note here, and the same
    // spec is passed either way. In the 240 wide box the 28 wide dot travels 212 from left to
    // right.
    return pageBox(
        c, {title(c, "Animation"),
            note(c, context.media().disableAnimations ? "animations are disabled: everything jumps"
                                                      : "tap the chip: scale, opacity, size, colour, alignment"),
            gestureDetector({.onTap =
                                 [this] {
                                   // Both fields change in one setState, so no build sees the new
                                   // `on` with the old count.
                                   setState([&] {
                                     on = !on;
                                     ++count;
                                   });
                                 }},
                            pill(c, on ? "on" : "off", on)),
            row({animatedScale(on ? 1.4 : 1, dot, spec), animatedOpacity(on ? 0.25 : 1, dot, spec),
                 animatedSize(box({.width = on ? 80.0 : 30.0, .height = 20, .color = c.accent}), spec),
                 animatedColor(
                     on ? Color(0xFFE0457B) : c.accent,
                     [](Color k) { return box({.width = 40, .height = 20, .color = k}); }, spec)},
                {.gap = 18}),
            sizedBox(240, 30, animatedAlign(on ? alignments::centerRight : alignments::centerLeft, dot, spec)),
            row({animatedSwitcher(
                     keyed(count, text("switch " + std::to_string(count), TextStyle{.color = c.text, .fontSize = 14})),
                     spec),
                 spinner({.size = 28, .color = c.accent})},
                {.gap = 24})});
  }
};

std::unique_ptr<StateBase> AnimationDemo::createState() const { return std::make_unique<AnimationDemoState>(); }

// --- images ---------------------------------------------------------------------

std::string checkerPng() {
  QImage img(32, 32, QImage::Format_ARGB32);
  QPainter p(&img);
  // Sixteen squares of 8 cover all 32 by 32 pixels, which matters because a new QImage starts
  // uninitialised. An odd x + y picks the first colour: (1, 0) is blue, (0, 0) yellow.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) p.fillRect(x * 8, y * 8, 8, 8, (x + y) % 2 ? QColor(0x2F6FED) : QColor(0xFFC857));
  // Finishes the painting before the image is read for encoding.
  p.end();
  QByteArray bytes;
  // Writes straight into `bytes`, which therefore has to outlive the buffer.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "PNG");
  // Copies by length, so the zero bytes inside a PNG are kept.
  return bytes.toStdString();
}

// The adjacent literals join into one document: three stripes of 10 by 20 filling a 30 by 20 view
// box.
const char* kFlagSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" viewBox="0 0 30 20">)svg"
    R"svg(<rect width="10" height="20" fill="#002395"/><rect x="10" width="10" height="20" fill="#ffffff"/>)svg"
    R"svg(<rect x="20" width="10" height="20" fill="#ed2939"/></svg>)svg";

ViewPtr imagesPage(const GalleryColors& c) {
  // Encoded on the first call and kept for later ones; the picture does not depend on the page's
  // colours, so one copy serves every colour set. For the oval, cover scales the 30 by 20 flag to
  // 60 by 40 and cuts 10 from each side.
  static const std::string png = checkerPng();
  return pageBox(
      c, {title(c, "Images"),
          row({image(ImageSource::data(png), {.width = 64, .semanticLabel = "checker PNG"}),
               image(ImageSource::data(png), {.width = 64, .borderRadius = BorderRadius::circular(16)}),
               image(ImageSource::data(kFlagSvg), {.width = 60, .borderRadius = BorderRadius::circular(6)}),
               image(ImageSource::data(kFlagSvg), {.width = 40, .height = 40, .fit = BoxFit::cover, .oval = true}),
               image(ImageSource::file("/nonexistent.png"),
                     {.width = 40, .height = 40, .borderRadius = BorderRadius::circular(8)})},
              {.gap = 12}),
          note(c, "PNG, rounded PNG, SVG (Tiny 1.2), SVG in an oval, a missing file's fallback")});
}

}  // namespace

std::vector<GalleryPage> interactivePages() {
  // `golden` and `fill` are left out and so stay false. The two stateful pages need a lambda to
  // make a new view from the colours on each call.
  return {{"Layout", layoutPage},
          {"Input", [](const GalleryColors& c) { return make<InputDemo>(c); }},
          {"Animation", [](const GalleryColors& c) { return make<AnimationDemo>(c); }},
          {"Images", imagesPage}};
}

}  // namespace selvane::gallery
