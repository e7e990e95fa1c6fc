/*
 * Builds the sign-in screen's parts as view trees; the functions turn a palette, ready texts and
 * callbacks into views and keep nothing between calls. The screen's state arrives only as
 * arguments, so a change shows when the caller builds the part again. While busy, the social and
 * main buttons lose their tap handlers and are marked disabled for accessibility. Colours that
 * depend on the theme are chosen through the PageLook passed in, the fixed ones come mostly from
 * page_style.
 */
#include "app/screens/auth/sign_in_views.h"

#include <cmath>
#include <numbers>

#include "app/features/about/about_screen.h"
#include "app/features/support/page_style.h"
#include "app/shared/components/app_images.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app::sign_in {

using namespace ui;

namespace {

// One red for the banner and, through fieldTheme, for the text fields' error colour, so the two
// match.
constexpr Color kErrorRed = page_style::red;

// The Google "G": four quarter arcs in the brand colours round a white disc,
// cut by a white bar on the right.
class GoogleGPainter final : public CustomPainter {
 public:
  // Measures are fractions of r, which comes from the width alone, so the size has to be square,
  // as googleMark makes it. At size 22, r is 11: the ring's stroke is 3.52 wide around a radius of
  // 7.92 and covers the radii from 6.16 to 9.68.
  void paint(Canvas& canvas, QSizeF size) const override {
    const double r = size.width() / 2;
    const QPointF c(r, r);
    canvas.save();
    Path circle;
    circle.addOval(QRectF(0, 0, 2 * r, 2 * r));
    canvas.clipPath(circle);
    canvas.drawCircle(c, r, Paint{.color = kWhite});
    const QRectF ring(r - 0.72 * r, r - 0.72 * r, 1.44 * r, 1.44 * r);
    const double quarter = std::numbers::pi / 2;
    const Color colours[4] = {page_style::googleBlue, page_style::googleGreen, page_style::googleYellow, page_style::googleRed};
    for (int i = 0; i < 4; ++i) {
      // Quarter i starts at -90 + 90 * i degrees, so at -90, 0, 90 and 180, in the order of
      // colours. Butt caps end each stroke at its quarter; round or square ones would run into the
      // neighbour's colour.
      canvas.drawArc(ring, -quarter + i * quarter, quarter, false,
                     Paint{.color = colours[i], .style = PaintStyle::stroke, .strokeWidth = 0.32 * r,
                           .strokeCap = StrokeCap::butt});
    }
    canvas.drawRect(QRectF(r, r - 0.16 * r, 0.6 * r, 0.32 * r), Paint{.color = kWhite});
    canvas.drawCircle(c, 0.36 * r, Paint{.color = kWhite});
    canvas.restore();
  }
  // The painter has no fields, so a new instance draws the same picture; a field added here would
  // have to be compared.
  bool shouldRepaint(const CustomPainter&) const override { return false; }
};

// Busy empties the tap callback, dims the whole button to 0.6 and marks it disabled, so pointer,
// eye and screen reader agree. The label serves both as visible text and as the accessible name.
ViewPtr socialButton(ViewPtr mark, const std::string& label, Color fill, Color ink, Color border, bool busy,
                     std::function<void()> onTap) {
  ViewPtr content = box({.height = 52,
                         .decoration = BoxDecoration{.color = fill,
                                                     .border = Border::all({border, 1}),
                                                     .borderRadius = BorderRadius::circular(page_style::socialButtonRadius)},
                         .alignment = alignments::center},
                        row({mark, gap(10), text(label, TextStyle{.color = ink, .fontSize = page_style::socialLabelSize, .fontWeight = 600})},
                            {.mainAxisAlignment = MainAxisAlignment::center, .mainAxisSize = MainAxisSize::min}));
  return semantics({.label = label, .disabled = busy, .button = true},
                   gestureDetector({.onTap = busy ? std::function<void()>() : std::move(onTap),
                                    .behavior = HitTestBehavior::opaque},
                                   opacity(busy ? 0.6 : 1.0, content)));
}

}  // namespace

ViewPtr header(const PageLook& look, const std::string& subtitle) {
  // The shadow's box and the image share one corner radius, so the shadow follows the icon's
  // rounded outline. The fallback is built at the same 96 as the image.
  ViewPtr icon96 = box({.decoration = BoxDecoration{.borderRadius = BorderRadius::circular(page_style::appIconRadius),
                                                    .boxShadow = {BoxShadow{.color = look.accent.withOpacity(0.3),
                                                                            .offset = {0, 10},
                                                                            .blurRadius = 28}}}},
                       appIconImage(96, [] { return appIconFallback(96); }, BorderRadius::circular(page_style::appIconRadius)));
  const TextStyle title{.color = look.text, .fontSize = page_style::signInTitleSize, .fontWeight = 900, .letterSpacing = -0.3};
  // A copy that differs in colour alone: the first span takes it, the second has no style of its
  // own and keeps the base title's.
  TextStyle accentTitle = title;
  accentTitle.color = look.accent;
  return column({icon96, gap(20),
                 semantics({.label = "Selvane VPN", .header = true},
                           richText({{.text = "Selvane ", .style = accentTitle}, {.text = "VPN"}}, title,
                                    {.align = TextAlign::center, .maxLines = 1})),
                 gap(6), text(subtitle, TextStyle{.color = look.textDim, .fontSize = page_style::signInSubtitleSize}, {.align = TextAlign::center})},
                {.mainAxisSize = MainAxisSize::min});
}

ViewPtr socialRow(const PageLook& look, bool busy, std::function<void()> onGoogle, std::function<void()> onApple) {
  // Only the borders follow the theme; each button's fill and ink are the same on a light and a
  // dark page.
  const Color googleBorder = look.dark ? page_style::googleBorderDark : page_style::googleBorderLight;
  const Color appleBorder = look.dark ? page_style::appleBorderDark : page_style::appleBorderLight;
  return row({expanded(socialButton(googleMark(22), "Google", kWhite, page_style::googleInk, googleBorder, busy,
                                    std::move(onGoogle))),
              gap(12),
              expanded(socialButton(icon(page_icons::apple, {.size = 22, .color = kWhite}), "Apple", kBlack, kWhite,
                                    appleBorder, busy, std::move(onApple)))});
}

ViewPtr orDivider(const PageLook& look, const std::string& word) {
  // A lambda, since each side needs a view of its own; both are expanded and share equally the
  // width the word leaves.
  auto line = [&] { return expanded(box({.height = 1, .color = look.border})); };
  return row({line(), padding(EdgeInsets::symmetric(14, 0),
                              text(word, TextStyle{.color = look.textMuted, .fontSize = page_style::orWordSize, .fontWeight = 600,
                                                   .letterSpacing = 1})),
              line()});
}

ViewPtr fieldLabel(const PageLook& look, const std::string& label) {
  return padding(EdgeInsets{2, 0, 0, 8}, text(label, TextStyle{.color = look.text, .fontSize = page_style::fieldLabelSize, .fontWeight = 600}));
}

ViewPtr errorBanner(const PageLook& look, const std::string& message, const std::string& closeLabel,
                    std::function<void()> onClose) {
  // The right padding is 4 against 14 on the left because the close box brings its own margin: a
  // glyph of 18 centred in 36 leaves 9, which puts the cross 13 from the padding's outer edge. The
  // message is expanded, so long text wraps and the close box keeps its width.
  return box({.padding = EdgeInsets{14, 10, 4, 10},
              .decoration = BoxDecoration{.color = kErrorRed.withOpacity(look.dark ? 0.14 : 0.08),
                                          .border = Border::all({kErrorRed.withOpacity(0.35), 1}),
                                          .borderRadius = BorderRadius::circular(page_style::errorBannerRadius)}},
             row({icon(icons::errorOutline, {.size = 20, .color = kErrorRed}), gap(10),
                  // Shown as plain text, whatever the backend put in it.
                  expanded(semantics({.role = "alert", .label = message},
                                     text(message, TextStyle{.color = kErrorRed, .fontSize = page_style::errorSize, .height = 1.4}))),
                  gestureDetector({.onTap = std::move(onClose), .behavior = HitTestBehavior::opaque},
                                  semantics({.label = closeLabel, .button = true},
                                            box({.width = 36, .height = 36, .alignment = alignments::center},
                                                icon(icons::close, {.size = 18, .color = kErrorRed}))))}));
}

ViewPtr mainButton(const PageLook& look, const std::string& label, bool busy, std::function<void()> onPressed) {
  // Idle, the gradient runs from the accent to the accent moved a fifth of the way to black: a
  // channel of 200 ends at 160.
  const std::vector<Color> colours = busy ? std::vector<Color>{page_style::busyTop, page_style::busyBottom}
                                          : std::vector<Color>{look.accent, Color::lerp(look.accent, kBlack, 0.2)};
  // The spinner takes the place of label and arrow, while the fixed height of 56 below keeps the
  // button from changing size.
  ViewPtr inner = busy ? spinner({.size = 22, .strokeWidth = 2.5, .color = kWhite})
                       : row({text(label, TextStyle{.color = kWhite, .fontSize = page_style::mainButtonSize, .fontWeight = 700}), gap(8),
                              icon(icons::arrowForward, {.size = 20, .color = kWhite})},
                             {.mainAxisAlignment = MainAxisAlignment::center, .mainAxisSize = MainAxisSize::min});
  ViewPtr content = box({.height = 56,
                         .decoration = BoxDecoration{.gradient = LinearGradient{.colors = colours},
                                                     .borderRadius = BorderRadius::circular(page_style::mainButtonRadius),
                                                     .boxShadow = busy ? std::vector<BoxShadow>{}
                                                                       : std::vector<BoxShadow>{BoxShadow{
                                                                             .color = look.accent.withOpacity(0.35),
                                                                             .offset = {0, 8},
                                                                             .blurRadius = 20}}},
                         .alignment = alignments::center},
                        inner);
  // The label stays the accessible name while the spinner hides it, and the empty callback keeps a
  // second press from starting the operation again.
  return semantics({.label = label, .disabled = busy, .button = true},
                   gestureDetector({.onTap = busy ? std::function<void()>() : std::move(onPressed),
                                    .behavior = HitTestBehavior::opaque},
                                   content));
}

ViewPtr googleMark(double size) { return customPaint(std::make_shared<GoogleGPainter>(), nullptr, QSizeF(size, size)); }

// Takes no busy flag, so holding back during an operation is up to the caller's onPressed. The
// tooltip text serves only as the accessible name here.
ViewPtr roundBackButton(const PageLook& look, const std::string& tooltip, std::function<void()> onPressed) {
  return semantics({.label = tooltip, .button = true},
                   gestureDetector({.onTap = std::move(onPressed), .behavior = HitTestBehavior::opaque},
                                   box({.width = 42, .height = 42,
                                        .decoration = BoxDecoration{.color = look.card,
                                                                    .border = Border::all({look.border, 1}),
                                                                    .shape = BoxShape::circle},
                                        .alignment = alignments::center},
                                       icon(icons::arrowBack, {.size = 20, .color = look.text}))));
}

ViewPtr fieldTheme(BuildContext& context, const PageLook& look, ViewPtr child) {
  // A copy of the surrounding theme, so the changes below reach the child alone. cs refers into
  // this copy, so writes through it have to come before data is moved into theme().
  ThemeData data = Theme::of(context);
  ColorScheme& cs = data.colorScheme;
  cs.primary = look.accent;
  cs.onSurface = look.text;
  cs.onSurfaceVariant = look.textMuted;
  cs.outline = look.border;
  cs.error = kErrorRed;
  cs.surfaceContainerHighest = look.dark ? page_style::wellDark : page_style::fieldFillLight;
  data.textTheme.bodyLarge.fontSize = page_style::fieldTextSize;
  return theme(std::move(data), std::move(child));
}

}  // namespace selvane::app::sign_in
