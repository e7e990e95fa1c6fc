// Text: the family alias, tabular digits, fallbacks, spacing, line height,
// ellipsis.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>

#include "toolkit/host/tester.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/text/monospace_font.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {
namespace {

TEST(TextTest, DigitsAreTabularInEveryWeight) {
  installFonts();
  for (int weight : {300, 400, 500, 600, 700, 800}) {
    TextStyle s{.fontSize = 13.5, .fontWeight = weight};
    EXPECT_NEAR(measureText("1111", s).width, measureText("8888", s).width, 0.01) << weight;
    EXPECT_NEAR(measureText("0000", s).width, measureText("7777", s).width, 0.01) << weight;
  }
}

TEST(TextTest, FractionalSizesLetterSpacingAndLineHeight) {
  installFonts();
  const TextStyle base{.fontSize = 16.5};
  const double w = measureText("Hello", base).width;

  TextStyle tight = base;
  tight.letterSpacing = -0.5;
  EXPECT_NEAR(measureText("Hello", tight).width, w - 5 * 0.5, 0.05);

  TextStyle tall = base;
  tall.height = 1.5;
  const TextMetrics two = measureText("one\ntwo", tall);
  EXPECT_EQ(two.lineCount, 2);
  EXPECT_NEAR(two.height, 2 * 1.5 * 16.5, 0.01);
  ASSERT_EQ(two.baselines.size(), 2u);
  EXPECT_NEAR(two.baselines[1] - two.baselines[0], 1.5 * 16.5, 0.01);
}

// Qt 6.4 rounds a font's pixel size (16.5 would lay out as 17): fractional
// sizes scale exactly with the size.
TEST(TextTest, FractionalFontSizesAreNotRounded) {
  installFonts();
  const double at33 = measureText("Hello", TextStyle{.fontSize = 33}).width;
  for (double size : {16.5, 13.25, 11.7}) {
    EXPECT_NEAR(measureText("Hello", TextStyle{.fontSize = size}).width, at33 * size / 33, 0.05) << size;
  }
  EXPECT_LT(measureText("Hello", TextStyle{.fontSize = 16.5}).width,
            measureText("Hello", TextStyle{.fontSize = 17}).width);
  // Painted glyphs follow: the ink of 16.5 px text ends where its layout does.
  Tester t({200, 40});
  t.mount(align(alignments::topLeft, text("HHHHHHHH", TextStyle{.fontSize = 16.5})));
  const QImage img = t.render();
  const double w = measureText("HHHHHHHH", TextStyle{.fontSize = 16.5}).width;
  int lastInk = 0;
  for (int x = 0; x < img.width(); ++x) {
    for (int y = 0; y < img.height(); ++y) {
      if (qAlpha(img.pixel(x, y)) > 100) lastInk = x;
    }
  }
  EXPECT_NEAR(lastInk, w, 3);
}

TEST(TextTest, MaxLinesEndsWithAnEllipsisThatFits) {
  installFonts();
  const TextStyle s{.fontSize = 14};
  const std::string longText = "The quick brown fox jumps over the lazy dog again and again";
  const TextMetrics m = measureText(longText, s, 120, {.maxLines = 2, .ellipsis = true});
  EXPECT_EQ(m.lineCount, 2);
  EXPECT_TRUE(m.didExceedMaxLines);
  EXPECT_LE(m.width, 120.01);

  Tester t({120, 100});
  t.mount(align(alignments::topLeft, text(longText, s, {.maxLines = 1, .ellipsis = true})));
  const auto found = t.findByText(longText);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_LE(t.rectOf(found[0]).width(), 120.01);
}

// Names a hostile backend sent: 10 kB without a break, and 300 rainbow flags
// (each a colour bitmap glyph to load). One line with an ellipsis must lay
// out and paint at once, cut to the box, the full text kept for the reader.
TEST(TextTest, HostileLongNamesAreBoundedBeforeTheyAreShaped) {
  installFonts();
  std::string flags;
  for (int i = 0; i < 300; ++i) flags += "\U0001F3F3\uFE0F\u200D\U0001F308";
  std::string node = "Node ";
  node += flags;
  const std::string names[] = {std::string(10000, 'W'), std::string(10000, 'i'), flags, node};
  const TextStyle s{.fontSize = 16};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 12));
    const TextMetrics m = measureText(name, s, 240, {.maxLines = 1, .ellipsis = true});
    EXPECT_EQ(m.lineCount, 1);
    EXPECT_TRUE(m.didExceedMaxLines);
    EXPECT_LE(m.width, 240.01);

    // Without a width (a row's intrinsic size) and wrapping over lines.
    EXPECT_TRUE(measureText(name, s, 1e9, {.maxLines = 1, .ellipsis = true}).didExceedMaxLines);
    const TextMetrics wrapped = measureText(name, s, 240, {.maxLines = 3, .ellipsis = true});
    EXPECT_EQ(wrapped.lineCount, 3);
    EXPECT_LE(wrapped.width, 240.01);

    Tester t({240, 100});
    t.mount(align(alignments::topLeft, text(name, s, {.maxLines = 1, .ellipsis = true})));
    EXPECT_EQ(t.findBySemanticsLabel(name).size(), 1u) << "the reader gets the whole name";
    const auto found = t.findByText(name);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_LE(t.rectOf(found[0]).width(), 240.01);
    t.render();
  }
  // A text with no line limit is bounded too, and says it was cut.
  std::string endless(60000, 'x');
  endless += " end";
  const TextMetrics free = measureText(endless, s, 240);
  EXPECT_TRUE(free.didExceedMaxLines);
  EXPECT_GT(free.lineCount, 1);
}

// A label changed and changed back shows its earlier layout again without
// shaping it afresh, and only when everything that shaped it is the same:
// each frame must be exactly what a fresh label of the same text, style,
// options and width gives.
TEST(TextTest, ALabelBackAtAnEarlierTextReusesItsLayoutOnlyWhenNothingElseChanged) {
  installFonts();
  struct Label {
    std::vector<TextSpan> spans;
    TextStyle style{.fontSize = 10.5};
    double width = 200;
    TextOptions options{.maxLines = 1, .ellipsis = true};
    bool reused = false;  // expected: shown without shaping
  };
  auto plain = [](std::string text, TextStyle style = {.fontSize = 10.5}, double width = 200) {
    return Label{{TextSpan{std::move(text)}}, style, width};
  };
  auto again = [](Label l) {
    l.reused = true;
    return l;
  };
  const TextStyle bold{.fontSize = 13, .fontWeight = 700};
  const Label a = plain("Node 7 · Frankfurt"), b = plain("Node 7 (edited) · Frankfurt");
  const Label mixed = plain("Node 日本 😀 ✓ Ǘ̈̃"), bidi = plain("مرحبا Node 7 שלום", {.fontSize = 12.5});
  Label narrow = a;
  narrow.width = 60;
  Label red = a;
  red.style.color = Color(0xFFD32F2F);
  Label mono = a;
  mono.style.fontFamily = kMonospaceFontFamily;
  Label wrapping = a;
  wrapping.options = {};
  Label nameBold{{TextSpan{"Node "}, TextSpan{"7 · Frankfurt", bold}}};
  Label numberBold{{TextSpan{"Node 7 "}, TextSpan{"· Frankfurt", bold}}};  // the same plain text
  const struct Case {
    const char* name;
    std::vector<Label> steps;
  } cases[] = {
      {"toggled", {a, b, again(a), again(b), again(a)}},
      {"fallback faces and right to left", {mixed, bidi, again(mixed), again(bidi)}},
      {"back at a new width", {a, b, narrow, again(b), again(narrow)}},
      {"back in a new colour", {a, b, red, again(b), again(red)}},
      {"back in a new face", {a, b, mono, again(b)}},
      {"back without the line limit", {a, b, wrapping, again(b)}},
      {"spans split elsewhere", {nameBold, b, numberBold, again(b), again(numberBold)}},
  };
  auto view = [](const Label& l) {
    return align(alignments::topLeft, box({.width = l.width}, richText(l.spans, l.style, l.options)));
  };
  for (double dpr : {1.0, 2.0}) {
    for (const Case& c : cases) {
      Tester t({240, 60}, dpr);
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(i) + " at pixel ratio " + std::to_string(dpr));
        const Label& l = c.steps[i];
        const std::uint64_t before = paragraphsShaped();
        t.mount(view(l));
        if (l.reused) {
          EXPECT_EQ(paragraphsShaped(), before);
        } else {
          EXPECT_GT(paragraphsShaped(), before);
        }
        std::string text;
        for (const TextSpan& s : l.spans) text += s.text;
        EXPECT_EQ(t.findBySemanticsLabel(text).size(), 1u);
        Tester fresh({240, 60}, dpr);
        fresh.mount(view(l));
        EXPECT_TRUE(t.render() == fresh.render()) << "differs from a fresh label";
      }
    }
  }
}

// A partial frame skips a label whose paint bounds miss the damage, so no
// pixel of a label may fall outside them: marks stacked above and below,
// italic overhangs, fallback faces, colour emoji, right to left, at
// fractional positions and pixel ratios; colour emoji still drawn.
TEST(TextTest, ALabelPaintsOnlyWithinItsPaintBounds) {
  installFonts();
  const std::string texts[] = {"Node 37 (edited) · Frankfurt", "Ǘ̈̃ f̧ ǭ̌ Ψ́ ✓ 日本", "ÅÉÎ gjpqy |[]{} Ṩ̣̇",
                               "😀 🏳️‍🌈 flags", "مرحبا بالعالم 123", "ffj fff jjj /// \\\\"};
  for (double dpr : {1.0, 1.5, 2.0}) {
    for (double size : {10.5, 13.0, 16.5}) {
      for (bool italic : {false, true}) {
        for (const std::string& content : texts) {
          SCOPED_TRACE(content + " at size " + std::to_string(size) + (italic ? " in italics" : "") +
                       ", pixel ratio " + std::to_string(dpr));
          Tester t({260, 60}, dpr);
          t.mount(box({.color = Color(0xFFFFFFFF)},
                      padding(EdgeInsets{.left = 10.3, .top = 7.6},
                              align(alignments::topLeft,
                                    text(content, TextStyle{.fontSize = size, .fontWeight = 700, .italic = italic})))));
          const QImage frame = t.render();
          RenderBox& label = t.renderOf(t.one(t.findByText(content)));
          const QRectF bounds = (label.transformToRoot() * QTransform::fromScale(dpr, dpr)).mapRect(label.paintBounds());
          int outside = 0, coloured = 0;
          for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
              const QRgb pixel = frame.pixel(x, y);
              if (pixel != 0xFFFFFFFF && !bounds.intersects(QRectF(x, y, 1, 1))) ++outside;
              if (qRed(pixel) != qGreen(pixel) || qGreen(pixel) != qBlue(pixel)) ++coloured;
            }
          }
          EXPECT_EQ(outside, 0);
          // Measuring the bounds must not cost the colour glyphs their pixels.
          if (content.starts_with("😀")) EXPECT_GT(coloured, 20);
        }
      }
    }
  }
}

TEST(TextTest, FamilyAliasAndCjkFallback) {
  installFonts();
  QFont f("RaravO");
  EXPECT_EQ(QFontInfo(f).family(), "Lato");
  EXPECT_TRUE(QFontDatabase::families().contains("Noto Sans CJK SC"));
  // Chinese glyphs come from the CJK face: full-width advances.
  const TextStyle s{.fontSize = 20};
  EXPECT_NEAR(measureText("连接", s).width, 40, 0.5);
}

}  // namespace
}  // namespace selvane::ui
