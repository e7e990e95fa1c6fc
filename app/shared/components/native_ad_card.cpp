/*
 * Turns a native ad's assets into a tappable card. The assets are read once, when the card is
 * made, and copied into a builder that takes the accent from the context at each build. The ad
 * itself is needed again only for a tap, so the card keeps no owning reference to it.
 */
#include "app/shared/components/native_ad_card.h"

#include <string>

#include "app/shared/components/component_style.h"
#include "app/shared/components/sheet_style.h"
#include "app/shared/components/shell_frame.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

namespace {

// Picks the first ASCII letter or digit, with letters in upper case. Bytes outside those ranges
// are skipped, including those of multi-byte UTF-8 characters: "élan" gives "L" and "(7 days)"
// gives "7". An empty name, or one with no such character, gives the bullet.
std::string initialOf(const std::string& name) {
  for (unsigned char c : name) {
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(1, static_cast<char>(c));
  }
  return "•";
}

}  // namespace

ViewPtr nativeAdCard(std::shared_ptr<platform::AdView> ad, bool dark) {
  if (!ad) return sizedBox(0, 0);
  const std::optional<platform::NativeAdAssets> assets = ad->nativeAssets();
  // No assets means there is nothing to draw, for instance if the ad has not loaded; the caller
  // gets a zero-sized view and not a null pointer.
  if (!assets) return sizedBox(0, 0);
  // The shell owns the ad; the card only points at it.
  std::weak_ptr<platform::AdView> weak = ad;
  // The assets are copied into the closure, so the texts can still be drawn after the ad has been
  // released.
  return builder([weak, a = *assets, dark](BuildContext& context) -> ViewPtr {
    const Color accent = shellAccent(context);
    const Color ink = sheetStyle(dark).slateInk;
    const Color soft = sheetStyle(dark).slateDim;
    // The mark falls back to the headline's initial when the ad names no advertiser.
    ViewPtr mark = box({.width = 44,
                        .height = 44,
                        .decoration = BoxDecoration{.color = accent.withOpacity(0.16),
                                                    .borderRadius = BorderRadius::circular(kAdCardStyle.markRadius)},
                        .alignment = alignments::center},
                       text(initialOf(a.advertiser.empty() ? a.headline : a.advertiser),
                            TextStyle{.color = accent, .fontSize = kAdCardStyle.markSize, .fontWeight = 800}));
    ViewPtr badge = box({.padding = EdgeInsets::symmetric(5, 1),
                         .decoration = BoxDecoration{.color = kAdCardStyle.badge,
                                                     .borderRadius = BorderRadius::circular(kAdCardStyle.badgeRadius)}},
                        text("Ad", TextStyle{.color = kAdCardStyle.badgeInk, .fontSize = kAdCardStyle.badgeSize, .fontWeight = 800}));
    // The headline and the body are held to one line each and cut with an ellipsis. Together with
    // the expanded slot in the row below, this keeps long texts from pushing the action button out
    // of the card.
    ViewPtr texts = column({row({badge, gap(6),
                                 expanded(text(a.headline, TextStyle{.color = ink, .fontSize = kAdCardStyle.headlineSize, .fontWeight = 700},
                                               {.maxLines = 1, .ellipsis = true}))}),
                            text(a.body, TextStyle{.color = soft, .fontSize = kAdCardStyle.bodySize}, {.maxLines = 1, .ellipsis = true})},
                           {.crossAxisAlignment = CrossAxisAlignment::start, .gap = 4});
    ViewPtr action = box({.padding = EdgeInsets::symmetric(12, 7),
                          .decoration = BoxDecoration{.color = accent, .borderRadius = BorderRadius::circular(kAdCardStyle.actionRadius)}},
                         text(a.callToAction, TextStyle{.color = kWhite, .fontSize = kAdCardStyle.actionSize, .fontWeight = 700},
                              {.maxLines = 1, .ellipsis = true}));
    ViewPtr card = box({.padding = EdgeInsets::symmetric(12, 10),
                        .decoration = BoxDecoration{.color = ink.withOpacity(0.05),
                                                    .border = Border::all(BorderSide{.color = soft.withOpacity(0.22)}),
                                                    .borderRadius = BorderRadius::circular(kAdCardStyle.cardRadius)}},
                       row({mark, gap(12), expanded(texts), gap(10), action}));
    // The label starts with "Ad: " so that a screen reader announces the card as an advertisement,
    // and the opaque hit test lets taps on the gaps between the texts count too.
    return semantics({.label = "Ad: " + a.headline, .button = true},
                     gestureDetector({.onTap =
                                          [weak] {
                                            // lock() keeps the ad alive for the length of open().
                                            // Once the owner has released the ad, a tap does
                                            // nothing.
                                            if (auto live = weak.lock()) live->open();
                                          },
                                      .behavior = HitTestBehavior::opaque},
                                     card));
  });
}

}  // namespace selvane::app
