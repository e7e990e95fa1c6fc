// The support centre's sheet of frequently asked questions and its
// clear-cache dialog.
#include <array>

#include "app/core/localization/app_localizations.h"
#include "app/features/settings/settings_actions.h"
#include "app/features/support/page_look.h"
#include "app/features/support/page_style.h"
#include "app/features/support/support_screen.h"
#include "app/shared/providers/theme_provider.h"
#include "toolkit/state/provider_container.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/navigation/dialog.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

namespace {

// Holds translation keys, not the texts; faqSheet looks them up each time the sheet is built.
struct FaqEntry {
  const char* question;
  const char* answer;
};

// Keys are listed one by one instead of being counted up, because the numbers in use have a gap:
// 1, 2, 5. The sheet shows them in this order. The array size is part of the type, so a fourth
// entry needs the 3 changed too.
constexpr std::array<FaqEntry, 3> kFaq{{{"faq_q1", "faq_a1"}, {"faq_q2", "faq_a2"}, {"faq_q5", "faq_a5"}}};

// One question that opens to show its answer below it; it starts closed.
class FaqItem final : public StatefulView {
 public:
  // Takes texts that are already translated together with a copy of the palette, so an item needs
  // no lookup of its own when it is built.
  FaqItem(PageLook l, std::string q, std::string a) : look(l), question(std::move(q)), answer(std::move(a)) {}
  PageLook look;
  std::string question;
  std::string answer;
  std::unique_ptr<StateBase> createState() const override;
  std::string typeName() const override { return "FaqItem"; }
};

// Remembers whether one item is open. Each item has its own state, so opening one question leaves
// the others as they are.
class FaqItemState final : public State<FaqItem> {
 public:
  ViewPtr build(BuildContext&) override {
    // Palette and texts are read from the current view on each build and not kept in the state, so
    // a replaced view shows its new values while open_ stays as it was.
    const PageLook& look = view().look;
    ViewPtr head = row({expanded(text(view().question, TextStyle{.color = look.text, .fontSize = page_style::faqQuestionSize, .fontWeight = 600,
                                                                  .height = 1.35})),
                        gap(10),
                        icon(open_ ? icons::expandLess : icons::expandMore, {.size = 22, .color = look.textMuted})},
                       {.crossAxisAlignment = CrossAxisAlignment::start});
    // Only the question row sits inside the gesture detector; a tap on the answer does not close
    // the item. The toggled flag tells a screen reader what the arrow shows to the eye, so both
    // must come from open_.
    std::vector<ViewPtr> parts{semantics({.label = view().question, .toggled = open_, .button = true},
                                         gestureDetector({.onTap = [this] { setState([&] { open_ = !open_; }); },
                                                          .behavior = HitTestBehavior::opaque},
                                                         padding(EdgeInsets::all(16), head)))};
    // The answer is left out of the column while closed, not merely hidden, and the animated size
    // below turns that jump in height into a 200 ms movement. Its top padding is 0 because the
    // question row already leaves 16 beneath itself.
    if (open_) {
      parts.push_back(padding(EdgeInsets{16, 0, 16, 16},
                              text(view().answer, TextStyle{.color = look.textDim, .fontSize = page_style::faqAnswerSize, .height = 1.5})));
    }
    // The space of 10 belongs to the item and lies outside its border, so faqSheet can stack the
    // items without adding gaps.
    return padding(EdgeInsets{0, 0, 0, 10},
                   box({.decoration = BoxDecoration{.color = look.dark ? page_style::faqItemDark : page_style::faqItemLight,
                                                    .border = Border::all({look.border, 1}),
                                                    .borderRadius = BorderRadius::circular(page_style::faqItemRadius)}},
                       animatedSize(column(std::move(parts), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                              .mainAxisSize = MainAxisSize::min}),
                                    {.duration = std::chrono::milliseconds(200)})));
  }

 private:
  // Kept here and not in FaqItem, since a view is a description that may be replaced on a rebuild.
  bool open_ = false;
};

// Defined after FaqItemState because make_unique needs the complete type, while FaqItem itself has
// to come first as the state's template argument.
std::unique_ptr<StateBase> FaqItem::createState() const { return std::make_unique<FaqItemState>(); }

ViewPtr faqSheet(BuildContext& context, const PageLook& look) {
  const AppLocalizations l10n = AppLocalizations::of(context);
  std::vector<ViewPtr> items;
  for (const FaqEntry& entry : kFaq) {
    items.push_back(make<FaqItem>(look, l10n.translate(entry.question), l10n.translate(entry.answer)));
  }
  // The outer column stretches its children across the sheet, so the handle is centred to keep its
  // own width of 40.
  ViewPtr handle = center(padding(EdgeInsets{0, 12, 0, 8},
                                  box({.width = 40, .height = 4,
                                       .decoration = BoxDecoration{.color = look.textMuted.withOpacity(0.45),
                                                                   .borderRadius = BorderRadius::circular(page_style::grabHandleRadius)}})));
  // The content asks for four fifths of the screen; the sheet's own cap
  // (a standard sheet never covers the whole screen) may keep it lower.
  return sizedBox(std::nullopt, context.media().size.height() * 0.8,
                  column({handle,
                          padding(EdgeInsets{20, 8, 20, 12},
                                  semantics({.header = true},
                                            text(l10n.translate("faq_title"),
                                                 TextStyle{.color = look.text, .fontSize = page_style::sheetTitleSize, .fontWeight = 800}))),
                          expanded(scrollView(column(std::move(items), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                        .mainAxisSize = MainAxisSize::min}),
                                              {.padding = EdgeInsets{20, 0, 20, 20 + context.media().padding.bottom}}))},
                         {.crossAxisAlignment = CrossAxisAlignment::stretch}));
}

}  // namespace

void showSupportFaq(BuildContext& context) {
  // The colour is read once, as this runs from a tap and not from a build. The sheet's builder
  // captures the resulting palette by value, so a sheet that is already open keeps the colours it
  // was opened with.
  const PageLook look = pageLookOf(context, ProviderScope::containerOf(context).read(themeColorProvider));
  async::unawaited(showModalBottomSheet(context, [look](BuildContext& sheet) { return faqSheet(sheet, look); },
                                        {.barrierColor = look.dark ? page_style::barrierDark : page_style::barrierLight,
                                         .backgroundColor = look.card,
                                         .cornerRadius = 24}),
                   "the FAQ sheet");
}

// Returns as soon as the dialog is requested; the decision is handled entirely in the button
// callbacks. Cancel just closes the dialog, and clearing starts only from the other button.
void showClearCacheDialog(BuildContext& context) {
  const PageLook look = pageLookOf(context, ProviderScope::containerOf(context).read(themeColorProvider));
  const AppLocalizations l10n = AppLocalizations::of(context);
  // The texts are looked up before the dialog opens, and the builder's by-value capture takes
  // copies of them, since it can run after this function has returned.
  const std::string title = l10n.translate("clear_app_cache");
  const std::string message = l10n.translate("clear_cache_confirm");
  const std::string cancel = l10n.translate("cancel");
  const std::string clear = l10n.translate("clear");
  // Captured as a pointer to the page's context, which the clear action needs once the dialog's
  // own context is gone. The page therefore has to stay in place while the dialog is open.
  BuildContext* page = &context;
  async::unawaited(
      showDialog(context,
                 [=](BuildContext& dialogContext) {
                   // Found through the dialog's context, so pop acts on the navigator that holds
                   // the dialog.
                   NavigatorState* navigator = &NavigatorState::of(dialogContext);
                   return alertDialog(
                       {.title = text(title, TextStyle{.color = look.text, .fontSize = page_style::dialogTitleSize, .fontWeight = 700}),
                        .content = text(message, TextStyle{.color = look.textDim, .fontSize = page_style::dialogBodySize, .height = 1.45}),
                        .actions = {textButton(cancel, {.onPressed = [navigator] { navigator->pop(); },
                                                        .foregroundColor = look.textDim}),
                                    textButton(clear, {.onPressed =
                                                           [navigator, page] {
                                                             // The dialog closes first and the clearing then runs
                                                             // against the page, so anything it shows does not
                                                             // depend on the closed dialog.
                                                             navigator->pop();
                                                             clearAppCacheFromDialog(*page);
                                                           },
                                                       .foregroundColor = page_style::red})},
                        .backgroundColor = look.card});
                 }),
      "the clear-cache dialog");
}

}  // namespace selvane::app
