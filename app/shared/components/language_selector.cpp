/*
 * Shows the current language as a tappable field and opens a bottom sheet to change it.
 * languageSelector watches the language, theme mode and accent providers, so the field rebuilds
 * when one of them changes, and passes its look on to showLanguageSheet at the tap. The sheet
 * builds one languageOption per supported language; tapping one starts the change through the
 * language notifier and closes the sheet. The new value then comes back to the field through the
 * provider it watches, not as a result of the sheet.
 */
#include "app/shared/components/language_selector.h"

#include "app/core/localization/app_language.h"
#include "app/core/localization/app_localizations.h"
#include "app/core/localization/language_notifier.h"
#include "app/shared/components/component_style.h"
#include "app/shared/components/sheet_style.h"
#include "app/shared/components/shell_frame.h"
#include "app/shared/providers/theme_provider.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/list_view.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

namespace {

// Also used at low opacity for hairlines and faint fills, so borders follow the dark or light look
// without colours of their own.
Color ink(bool dark) { return sheetStyle(dark).slateInk; }
Color dim(bool dark) { return sheetStyle(dark).slateDim; }

// The translation key is built from the code: "de" looks up language_name_de. A newly supported
// language therefore needs such an entry in the translations.
std::string nameOf(const AppLocalizations& l10n, const AppLanguage& language) {
  return l10n.translate("language_name_" + std::string(language.code));
}

// box_ is the side of the tile and size that of the glyph inside it, for example 36 and 20 in the
// sheet's header. The tile is the same accent at 14 % opacity.
ViewPtr tintedIcon(IconData glyph, Color accent, double box_, double size) {
  return box({.width = box_, .height = box_,
              .decoration = BoxDecoration{.color = accent.withOpacity(0.14), .borderRadius = BorderRadius::circular(kLanguageSelectorStyle.iconTileRadius)},
              .alignment = alignments::center},
             icon(glyph, {.size = size, .color = accent}));
}

// One row of the sheet. The sheet and container pointers are kept by the tap handler, so both must
// stay valid for as long as the row can be tapped.
ViewPtr languageOption(NavigatorState* sheet, state::ProviderContainer* container, const AppLocalizations& l10n,
                       const AppLanguage& language, bool current, bool dark, Color accent, Color background) {
  const std::string name = nameOf(l10n, language);
  // The expanded name takes up the free width, which pushes the check mark, if there is one, to
  // the end of the row.
  std::vector<ViewPtr> items{shellFlag(std::string(language.flagCode), 38), gap(14),
                             expanded(text(name, TextStyle{.color = current ? accent : ink(dark), .fontSize = kLanguageSelectorStyle.optionSize,
                                                           .fontWeight = current ? 700 : 500}))};
  // The mark is added only for the current language; the other rows end with the name and reserve
  // no space for it.
  if (current) {
    items.push_back(box({.width = 26, .height = 26,
                         .decoration = BoxDecoration{.color = accent.withOpacity(0.15), .shape = BoxShape::circle},
                         .alignment = alignments::center},
                        icon(icons::check, {.size = 16, .color = accent})));
  }
  // The handler keeps its own copy of the code, so it does not depend on the language reference
  // once this function has returned.
  const std::string code(language.code);
  auto choose = [sheet, container, code] {
    // The change is started but not waited for, so the sheet closes at once however long
    // setLanguage takes. The notifier is read at the tap, not when the row is built.
    async::unawaited(container->read(languageProvider.notifier())->setLanguage(code), "choosing a language");
    sheet->pop();
  };
  return padding(EdgeInsets::symmetric(16, 4),
                 semantics({.label = name, .selected = current, .button = true},
                           gestureDetector({.onTap = choose, .behavior = HitTestBehavior::opaque},
                                           box({.padding = EdgeInsets::symmetric(14, 10),
                                                .decoration = BoxDecoration{
                                                    .color = current ? accent.withOpacity(0.10) : background,
                                                    .border = Border::all(current ? BorderSide{accent.withOpacity(0.45), 1.5}
                                                                                  : BorderSide{ink(dark).withOpacity(0.08), 1}),
                                                    .borderRadius = BorderRadius::circular(kLanguageSelectorStyle.optionRadius)}},
                                               row(std::move(items))))));
}

}  // namespace

// dark and accent are fixed by the caller for the life of the sheet, so it keeps the look of the
// field that opened it even if the theme changes meanwhile.
void showLanguageSheet(BuildContext& context, bool dark, Color accent) {
  state::ProviderContainer* container = &ProviderScope::containerOf(context);
  // Read once: the sheet does not follow later changes.
  const std::string currentCode = container->read(languageProvider).languageCode();
  // The call returns without waiting for the sheet to close. The builder captures by copy because
  // it can run after this function's locals are gone.
  async::unawaited(
      showModalBottomSheet(
          context,
          [=](BuildContext& sheetContext) -> ViewPtr {
            const AppLocalizations l10n = AppLocalizations::of(sheetContext);
            // Taken from the sheet's own context, so that pop acts on the navigator that holds the
            // sheet.
            NavigatorState* sheet = &NavigatorState::of(sheetContext);
            const Color optionBackground = sheetStyle(dark).tile;
            std::vector<ViewPtr> options;
            for (const AppLanguage& language : AppLanguage::supportedLanguages) {
              // The comparison uses the code read before opening, so a row is marked only if its
              // code equals that one exactly.
              options.push_back(languageOption(sheet, container, l10n, language, language.code == currentCode, dark,
                                               accent, optionBackground));
            }
            ViewPtr header = padding(
                EdgeInsets{20, 8, 16, 12},
                row({tintedIcon(icons::language, accent, 36, 20), gap(12),
                     expanded(text(l10n.selectLanguage(), TextStyle{.color = ink(dark), .fontSize = kLanguageSelectorStyle.titleSize, .fontWeight = 700})),
                     semantics({.label = l10n.close(), .button = true},
                               gestureDetector({.onTap = [sheet] { sheet->pop(); }},
                                               box({.width = 32, .height = 32,
                                                    .decoration = BoxDecoration{.color = ink(dark).withOpacity(0.06),
                                                                                .borderRadius = BorderRadius::circular(kLanguageSelectorStyle.closeRadius)},
                                                    .alignment = alignments::center},
                                                   icon(icons::close, {.size = 18, .color = dim(dark)}))))}));
            // Keeps the last row clear of the system's bottom inset: an inset of 34 gives a gap of
            // 46, and none still leaves 12.
            const double bottom = sheetContext.media().padding.bottom + 12;
            // The rounded surface is painted here, with the modal's own background transparent; an
            // opaque one would show behind the top corners. The column shrinks to its content, and
            // the flexible list gives way first, scrolling when the languages do not fit in 90 %
            // of the height.
            return box({.decoration = BoxDecoration{.color = sheetStyle(dark).surface,
                                                    .borderRadius = BorderRadius{24, 24, 0, 0}}},
                       column({padding(EdgeInsets{0, 10, 0, 8},
                                       center(box({.width = 40, .height = 4,
                                                   .decoration = BoxDecoration{.color = dim(dark).withOpacity(0.4),
                                                                               .borderRadius = BorderRadius::circular(kLanguageSelectorStyle.grabHandleRadius)}}))),
                               header, box({.height = 1, .color = ink(dark).withOpacity(0.08)}), gap(8),
                               flexible(listViewOf(std::move(options), {.shrinkWrap = true})), gap(bottom)},
                              {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min}));
          },
          {.barrierColor = kLanguageSelectorStyle.barrier, .backgroundColor = kTransparent, .maxHeightFraction = 0.9}),
      "the language sheet");
}

// drawerDark lets a caller impose its own look; without a value the field follows the shell's
// theme mode.
ViewPtr languageSelector(std::optional<bool> drawerDark) {
  return consumer([drawerDark](BuildContext& context, state::ConsumerRef& ref) -> ViewPtr {
    const Locale locale = ref.watch(languageProvider);
    // Only the language part of the locale is looked up, so de_AT and de_DE show the same entry.
    const AppLanguage& current = AppLanguage::getByCode(locale.languageCode());
    const AppLocalizations l10n = AppLocalizations::of(context);
    // Dark only when the dark mode was chosen: the system mode counts as light here.
    (void)ref.watch(themeModeProvider);
    // A given false counts as a choice and keeps the field light even in dark mode. value_or
    // evaluates its argument either way, so shellThemeModeIsDark runs even when its result is not
    // used.
    const bool dark = drawerDark.value_or(shellThemeModeIsDark(context));
    const Color accent = ref.watch(themeColorProvider);
    // The tap handler uses this pointer long after the builder has returned, so the consumer's
    // context has to live as long as the field is on screen.
    BuildContext* ctx = &context;
    // The label says what the field is and the value which language is set, so assistive
    // technology can announce both as one button.
    return semantics(
        {.label = l10n.language(), .value = nameOf(l10n, current), .button = true},
        gestureDetector(
            {.onTap = [ctx, dark, accent] { showLanguageSheet(*ctx, dark, accent); }, .behavior = HitTestBehavior::opaque},
            box({.padding = EdgeInsets::symmetric(12, 10),
                 .decoration = BoxDecoration{.color = ink(dark).withOpacity(0.04),
                                             .border = Border::all(BorderSide{ink(dark).withOpacity(0.08), 1}),
                                             .borderRadius = BorderRadius::circular(kLanguageSelectorStyle.fieldRadius)}},
                row({tintedIcon(icons::language, accent, 34, 18), gap(12),
                     expanded(column({text(l10n.language(), TextStyle{.color = dim(dark), .fontSize = kLanguageSelectorStyle.fieldLabelSize}),
                                      text(nameOf(l10n, current), TextStyle{.color = ink(dark), .fontSize = kLanguageSelectorStyle.fieldValueSize,
                                                                            .fontWeight = 700})},
                                     {.crossAxisAlignment = CrossAxisAlignment::start, .gap = 2})),
                     shellFlag(std::string(current.flagCode), 28), gap(6),
                     icon(icons::chevronRight, {.size = 20, .color = dim(dark)})}))));
  });
}

}  // namespace selvane::app
