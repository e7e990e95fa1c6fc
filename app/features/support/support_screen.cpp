/*
 * Lays out the support page as one scrolling column: header, contact cards, a card of quick
 * actions and a note on response times. The helpers in the unnamed namespace only turn a palette,
 * translations and callbacks into views; build chooses the content and binds what each tap does.
 * Taps either open an address, start an action declared elsewhere or show the sheet and dialog of
 * this feature. The callbacks share the consumer's build context by pointer, so they may run only
 * while that context exists. Entrance delays are set so that the sections appear from top to
 * bottom.
 */
#include "app/features/support/support_screen.h"

#include <chrono>
#include <functional>

#include "app/core/localization/app_localizations.h"
#include "app/features/support/page_look.h"
#include "app/core/api/server_load_diagnostic.h"
#include "app/core/providers/app_providers.h"
#include "app/features/support/page_style.h"
#include "app/features/support/support_contacts.h"
#include "app/shared/components/open_address.h"
#include "app/features/settings/settings_actions.h"
#include "app/shared/providers/theme_provider.h"
#include "platform/desktop/desktop_services.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/motion/entrance.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/navigation/snack_bar.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;
using std::chrono::milliseconds;

namespace {

// One contact card as data. Both keys are translation keys, looked up when the card is built, so a
// new entry needs its texts in the translations as well.
struct ContactOption {
  const char* titleKey;
  const char* descriptionKey;
  IconData glyph;
  Color tint;
  std::function<void()> onTap;
};

ViewPtr supportHeader(const PageLook& look, const AppLocalizations& l10n) {
  // The gradient runs from the accent to the accent mixed with a quarter of black, so the badge
  // follows the theme colour without a second colour to maintain.
  ViewPtr badge = box({.width = 84,
                       .height = 84,
                       .decoration = BoxDecoration{.gradient = LinearGradient{.begin = alignments::topLeft,
                                                                              .end = alignments::bottomRight,
                                                                              .colors = {look.accent,
                                                                                         Color::lerp(look.accent, kBlack, 0.25)}},
                                                   .boxShadow = {BoxShadow{.color = look.accent.withOpacity(0.35),
                                                                           .offset = {0, 8},
                                                                           .blurRadius = 24}},
                                                   .shape = BoxShape::circle},
                       .alignment = alignments::center},
                      icon(icons::supportAgent, {.size = 42, .color = kWhite}));
  return column({badge, gap(18),
                 semantics({.header = true},
                           text(l10n.translate("support_center"),
                                TextStyle{.color = look.text, .fontSize = page_style::supportTitleSize, .fontWeight = 800},
                                {.align = TextAlign::center})),
                 gap(6),
                 text(l10n.translate("support_subtitle"), TextStyle{.color = look.textDim, .fontSize = page_style::supportSubtitleSize},
                      {.align = TextAlign::center})},
                {.mainAxisSize = MainAxisSize::min});
}

// The texts sit in an expanded slot: they get the width left over by the tile, the gaps and the
// arrow, so a long translation wraps instead of pushing the arrow out of the card.
ViewPtr contactCard(const PageLook& look, const AppLocalizations& l10n, const ContactOption& option) {
  const std::string title = l10n.translate(option.titleKey);
  ViewPtr texts = column({text(title, TextStyle{.color = look.text, .fontSize = page_style::contactTitleSize, .fontWeight = 700}),
                          text(l10n.translate(option.descriptionKey),
                               TextStyle{.color = look.textDim, .fontSize = page_style::contactBodySize, .height = 1.35})},
                         {.crossAxisAlignment = CrossAxisAlignment::start, .mainAxisSize = MainAxisSize::min, .gap = 4});
  ViewPtr content = pageCard(look, row({tintedIconTile(option.glyph, option.tint), gap(16), expanded(texts), gap(8),
                                        icon(icons::arrowForwardIos, {.size = 16, .color = look.textMuted})}),
                             EdgeInsets::all(16));
  // The label is the title alone, which names the button for a screen reader. Opaque hit testing
  // makes the gaps between the icon, texts and arrow react to a tap too.
  return semantics({.label = title, .button = true},
                   gestureDetector({.onTap = option.onTap, .behavior = HitTestBehavior::opaque}, content));
}

// A plain row without a card of its own, because several of them share the one card that build
// puts around them. The callback is taken by value and moved into the gesture detector, which then
// holds it for later taps.
ViewPtr quickAction(const PageLook& look, const AppLocalizations& l10n, const char* titleKey, const char* descriptionKey,
                    IconData glyph, std::function<void()> onTap) {
  const std::string title = l10n.translate(titleKey);
  ViewPtr texts = column({text(title, TextStyle{.color = look.text, .fontSize = page_style::actionTitleSize, .fontWeight = 600}),
                          text(l10n.translate(descriptionKey), TextStyle{.color = look.textDim, .fontSize = page_style::actionBodySize})},
                         {.crossAxisAlignment = CrossAxisAlignment::start, .mainAxisSize = MainAxisSize::min, .gap = 3});
  ViewPtr content = padding(EdgeInsets::symmetric(0, 10),
                            row({icon(glyph, {.size = 22, .color = look.accent}), gap(14), expanded(texts), gap(8),
                                 icon(icons::arrowForwardIos, {.size = 13, .color = look.textMuted})}));
  return semantics({.label = title, .button = true},
                   gestureDetector({.onTap = std::move(onTap), .behavior = HitTestBehavior::opaque}, content));
}

ViewPtr responseNote(const PageLook& look, const AppLocalizations& l10n) {
  // The tint is the accent at low opacity, slightly stronger in the dark palette (0.12 against
  // 0.08), so the box changes with both the theme colour and the brightness.
  return box({.padding = EdgeInsets::all(16),
              .decoration = BoxDecoration{.color = look.accent.withOpacity(look.dark ? 0.12 : 0.08),
                                          .border = Border::all({look.accent.withOpacity(0.3), 1}),
                                          .borderRadius = BorderRadius::circular(page_style::responseRadius)}},
             row({icon(icons::info, {.size = 22, .color = look.accent}), gap(12),
                  expanded(column({text(l10n.translate("response_times"),
                                        TextStyle{.color = look.text, .fontSize = page_style::responseTitleSize, .fontWeight = 700}),
                                   text(l10n.translate("response_times_desc"),
                                        TextStyle{.color = look.textDim, .fontSize = page_style::responseBodySize, .height = 1.45})},
                                  {.crossAxisAlignment = CrossAxisAlignment::start,
                                   .mainAxisSize = MainAxisSize::min,
                                   .gap = 4}))},
                 {.crossAxisAlignment = CrossAxisAlignment::start}));
}

}  // namespace

ViewPtr SupportScreen::build(BuildContext&) const {
  return consumer([](BuildContext& context, state::ConsumerRef& ref) -> ViewPtr {
    // Watching the theme colour, rather than reading it once, makes this builder run again when
    // the colour changes, and the whole page takes its palette from the result.
    const PageLook look = pageLookOf(context, ref.watch(themeColorProvider));
    const AppLocalizations l10n = AppLocalizations::of(context);
    // The callbacks below outlive this call, so they capture this pointer by value; capturing the
    // local reference variables instead would tie them to a finished stack frame.
    BuildContext* ctx = &context;
    // Without a browser or a mail program the address is shown, to copy.
    auto open = [ctx](std::string address) {
      // Calling open only makes a tap handler with its own copy of the address; nothing is opened
      // until the tap. The handler does not wait for the result, hence the label for the unawaited
      // work.
      return [ctx, address] { async::unawaited(openAddressOrShow(*ctx, address), "opening a support address"); };
    };
    const std::string mail = SupportContacts::supportEmail();
    // The order here is the order on the page and also sets each card's entrance delay. The three
    // mail entries share one address, and two of them differ by the subject they pass.
    const std::vector<ContactOption> contacts{
        {"live_chat", "live_chat_desc", icons::chat, page_style::emerald, open(SupportContacts::chatLink())},
        {"email_support", "email_support_desc", icons::email, page_style::blue, open(SupportContacts::mailLink(mail))},
        {"faq", "faq_desc", icons::helpOutline, page_style::amber, [ctx] { showSupportFaq(*ctx); }},
        {"report_bug", "report_bug_desc", icons::bugReport, page_style::red,
         open(SupportContacts::mailLink(mail, "Bug Report"))},
        {"feature_request", "feature_request_desc", page_icons::lightbulb, page_style::violet,
         open(SupportContacts::mailLink(mail, "Feature Request"))},
    };

    std::vector<ViewPtr> children{entrance(supportHeader(look, l10n), slideDown(milliseconds(800))), gap(28)};
    // The cards start at 200, 300, 400, 500 and 600 ms. The quick actions and the note follow with
    // the fixed delays 700 and 800, so a sixth contact would start together with the quick actions
    // unless those are raised as well.
    int delay = 200;
    for (const ContactOption& option : contacts) {
      children.push_back(entrance(contactCard(look, l10n, option), slideUp(milliseconds(600), milliseconds(delay))));
      children.push_back(gap(12));
      delay += 100;
    }
    // Stretching across the card gives each action row the full width, so the tap area reaches
    // from edge to edge and the arrows line up.
    ViewPtr quick = pageCard(
        look, column({text(l10n.translate("quick_actions"), TextStyle{.color = look.text, .fontSize = page_style::sectionTitleSize, .fontWeight = 700}),
                      gap(8),
                      quickAction(look, l10n, "check_connection_status", "check_connection_status_desc",
                                  icons::networkCheck, [ctx] { openConnectionDiagnostics(*ctx); }),
                      quickAction(look, l10n, "speed_test", "speed_test_desc", icons::speed,
                                  open(SupportContacts::speedTestUrl())),
                      quickAction(look, l10n, "clear_app_cache", "clear_app_cache_desc", page_icons::clearAll,
                                  [ctx] { showClearCacheDialog(*ctx); }),
                      quickAction(look, l10n, "download_logs", "download_logs_desc", icons::download,
                                  [ctx] { downloadLogs(*ctx); })},
                     {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min}));
    // The loop already left a gap of 12 after the last card, so the distance to the quick actions
    // comes to 24.
    children.push_back(gap(12));
    children.push_back(entrance(quick, slideUp(milliseconds(600), milliseconds(700))));
    children.push_back(gap(20));
    children.push_back(entrance(responseNote(look, l10n), slideUp(milliseconds(600), milliseconds(800))));

    // The system inset at the bottom is added to the list's own 32, so with an inset of 20 the
    // content ends 52 above the edge and the note can scroll clear of the system bar.
    const double bottom = context.media().padding.bottom;
    return pageWithBackArrow(context, look, [ctx] { closeOrGoHome(*ctx); },
                             scrollView(readableColumn(std::move(children)),
                                        {.padding = EdgeInsets{20, 4, 20, 32 + bottom}}));
  });
}

}  // namespace selvane::app
