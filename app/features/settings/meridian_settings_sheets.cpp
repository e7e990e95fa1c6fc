/*
 * Builds the three option sheets and the yes/no dialog of the settings page. A sheet function
 * takes the colour tokens from the caller's scope and gives openSheet a builder; that builder runs
 * later in the sheet's own context, where it fetches translations and the navigator, makes its
 * rows with protocolRow and stacks them in sheetShell. A tap on a row reports the choice through
 * the callback and then pops the sheet, so the sheet itself returns nothing. The confirmation
 * skips openSheet because its answer travels the other way, as the value popped from the dialog
 * into the returned future.
 */
#include "app/features/settings/meridian_settings_sheets.h"

#include <optional>
#include <vector>

#include "app/core/localization/app_language.h"
#include "app/core/localization/app_localizations.h"
#include "app/features/settings/settings_look.h"
#include "app/features/settings/settings_style.h"
#include "app/shared/components/flag_icon.h"
#include "app/shared/meridian/ui/hairline_button.h"
#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/navigation/dialog.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;
using meridian::MeridianTokens;
using meridian::MeridianType;
using meridian::MIcon;
using settings::captionStyle;

namespace {

// One selectable option of a sheet.
struct ProtocolRow {
  // Cut to one line with an ellipsis, and also what a screen reader is given as the row's name.
  std::string title;
  std::string subtitle;
  // A further line under the subtitle. The protocol sheet fills it; the theme and language rows
  // leave it unset and are one line shorter.
  std::optional<std::string> detail;
  // Null for rows without a picture; protocolRow then drops the gap beside it as well.
  ViewPtr flag;
  bool selected = false;
  std::function<void()> onTap;
};

// An unselected mark has neither fill nor child, so just its outline shows. The box is 18 by 18 in
// both states, which keeps the titles of selected and unselected rows equally wide.
ViewPtr selectionMark(const MeridianTokens& t, bool selected) {
  const BorderRadius corners = BorderRadius::circular(t.squareCorners ? settings_style::selectionMarkSquareRadius : settings_style::selectionMarkRadius);
  return box({.width = 18, .height = 18,
              .decoration = BoxDecoration{.color = selected ? std::optional<Color>(t.accent) : std::nullopt,
                                          .border = Border::all({.color = selected ? t.accent : t.outline, .width = 1}),
                                          .borderRadius = corners},
              .alignment = alignments::center},
             selected ? meridian::mIconView(MIcon::check, 11, t.onAccent, 2.6) : nullptr);
}

// Serves the theme and language sheets as well as the protocol one. The option is taken by value
// so that its tap handler can be moved out of it.
ViewPtr protocolRow(const MeridianTokens& t, const AppLocalizations& l10n, ProtocolRow option) {
  TextStyle titleStyle = MeridianType::label(option.selected ? t.accent : t.text);
  titleStyle.fontSize = settings_style::optionTitleSize;
  titleStyle.fontWeight = 600;
  std::vector<ViewPtr> texts{text(option.title, titleStyle, {.maxLines = 1, .ellipsis = true}),
                             text(option.subtitle, captionStyle(t.textMuted))};
  if (option.detail) texts.push_back(text(*option.detail, captionStyle(t.textMuted)));
  std::vector<ViewPtr> items;
  // Picture and gap are added together, so a row without a flag starts its text right at the
  // padding.
  if (option.flag) {
    items.push_back(option.flag);
    items.push_back(gap(11));
  }
  // The text column takes the width left over, which pushes the mark to the right edge and gives
  // the one-line title a limit to be cut at.
  items.push_back(expanded(column(std::move(texts), {.crossAxisAlignment = CrossAxisAlignment::start, .gap = 2})));
  items.push_back(gap(10));
  items.push_back(selectionMark(t, option.selected));
  // The selected row is announced through a translated sentence whose "%s" becomes the title, for
  // example "UDP"; other rows are announced by the title alone.
  const std::string label =
      option.selected ? settings::replaceAll(l10n.translate("ms_option_current_semantics"), "%s", option.title)
                      : option.title;
  // onTap alone is moved from. option.selected is still read for the box built in this same call,
  // so the option as a whole must stay intact here.
  return settings::tappable(
      {.label = label, .selected = option.selected, .button = true}, std::move(option.onTap),
      box({.padding = EdgeInsets{13, 11, 13, 11},
           .decoration = BoxDecoration{.color = option.selected ? std::optional<Color>(t.accentSoft) : std::nullopt,
                                       .border = Border::all({.color = option.selected ? t.accent.withOpacity(0.5) : t.hairline,
                                                              .width = 1}),
                                       .borderRadius = BorderRadius::circular(t.radiusSm)}},
          row(std::move(items))));
}

// The panel every option sheet stands in: handle, title, note and the rows.
ViewPtr sheetShell(BuildContext& context, const MeridianTokens& t, std::string title, std::string note,
                   std::vector<ViewPtr> rows) {
  TextStyle titleStyle = MeridianType::title(t.text);
  titleStyle.fontWeight = 600;
  std::vector<ViewPtr> children{settings::grabHandle(t), gap(14), text(std::move(title), titleStyle), gap(3),
                                text(std::move(note), captionStyle(t.textMuted)), gap(12)};
  // Gaps go between rows and not before the first, which already has the 12 under the note: three
  // rows get two gaps of 6.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) children.push_back(gap(6));
    children.push_back(std::move(rows[i]));
  }
  // Keeps the last row clear of the system area at the bottom edge: an inset of 34 gives 50 of
  // padding, no inset gives 16.
  const double bottom = context.media().padding.bottom + 16;
  // The top corners repeat the cornerRadius of 24 that openSheet passes, so change the two
  // together. The long language list is why the column sits in a scroll view; shrinkWrap and
  // MainAxisSize::min let a short sheet take just the height it needs.
  return box({.decoration = BoxDecoration{.color = t.surface,
                                          .border = Border{.top = BorderSide{t.outline, 1}},
                                          .borderRadius = BorderRadius{24, 24, 0, 0}}},
             scrollView(column(std::move(children), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                     .mainAxisSize = MainAxisSize::min}),
                        {.padding = EdgeInsets{18, 10, 18, bottom}, .shrinkWrap = true}));
}

// Opens an option sheet whose rows are made once the sheet's context exists;
// `choose(value)` in a row runs the caller's callback, then closes the sheet.
void openSheet(BuildContext& context, std::function<ViewPtr(BuildContext&, const MeridianTokens&)> content,
               const MeridianTokens& tokens) {
  // The builder can run after this function has returned, so it holds a pointer to the tokens and
  // its own copy of `content`, and nothing that refers to this call's parameters. The sheet keeps
  // the token set it was opened with.
  const MeridianTokens* set = &tokens;  // a process-wide constant
  // The future is dropped on purpose: the choice has already gone out through the row's callback.
  async::unawaited(showModalBottomSheet(context,
                                        [content, set](BuildContext& sheetContext) {
                                          return content(sheetContext, *set);
                                        },
                                        {.barrierColor = settings::barrierColorFor(tokens),
                                         .backgroundColor = kTransparent,
                                         .maxHeightFraction = 0.72,
                                         .cornerRadius = 24}),
                   "a settings sheet");
}

}  // namespace

// `current` is copied when the sheet opens, so the marked row reflects the mode at that moment.
void showMeridianThemeSheet(BuildContext& context, ThemeMode current, std::function<void(ThemeMode)> onSelected) {
  const MeridianTokens& tokens = meridian::MeridianScope::of(context).tokens;
  openSheet(
      context,
      [current, onSelected](BuildContext& sheetContext, const MeridianTokens& t) {
        const AppLocalizations l10n = AppLocalizations::of(sheetContext);
        // Looked up from the sheet's context, not the opener's, and kept as a pointer for the
        // taps; the navigator must therefore live as long as the rows can be tapped.
        NavigatorState* sheet = &NavigatorState::of(sheetContext);
        std::vector<ViewPtr> rows;
        // std::pair deduces const char* for the keys, so literals of different lengths still give
        // one element type, which the list needs. The list order is the order on screen.
        for (const auto& [mode, key] : {std::pair{ThemeMode::light, "light_mode"}, std::pair{ThemeMode::dark, "dark_mode"},
                                        std::pair{ThemeMode::system, "system_default"}}) {
          // The tap happens long after the loop has ended, so the handler gets its own copy of the
          // mode.
          const ThemeMode chosen = mode;
          rows.push_back(protocolRow(t, l10n, {.title = l10n.translate(key),
                                         .subtitle = l10n.translate("theme"),
                                         .selected = mode == current,
                                         .onTap = [onSelected, chosen, sheet] {
                                           // An empty callback is allowed: the tap then merely
                                           // closes the sheet.
                                           if (onSelected) onSelected(chosen);
                                           sheet->pop();
                                         }}));
        }
        return sheetShell(sheetContext, t, l10n.translate("choose_theme"), l10n.translate("ms_theme_note"),
                          std::move(rows));
      },
      tokens);
}

// Rows follow the order of supportedLanguages, so a language added to that table appears here
// without a change; it needs a "language_name_" text and a flag code to go with it.
void showMeridianLanguageSheet(BuildContext& context, std::string current,
                               std::function<void(std::string)> onSelected) {
  const MeridianTokens& tokens = meridian::MeridianScope::of(context).tokens;
  openSheet(
      context,
      [current, onSelected](BuildContext& sheetContext, const MeridianTokens& t) {
        const AppLocalizations l10n = AppLocalizations::of(sheetContext);
        NavigatorState* sheet = &NavigatorState::of(sheetContext);
        std::vector<ViewPtr> rows;
        for (const AppLanguage& language : AppLanguage::supportedLanguages) {
          // An owning string, since it is used for the text key, for the comparison with `current`
          // and, copied, in the tap handler. A code "de" looks up "language_name_de".
          const std::string code(language.code);
          rows.push_back(protocolRow(t, l10n, {.title = std::string(language.nativeName),
                                         .subtitle = l10n.translate("language_name_" + code),
                                         .flag = flagIcon(std::string(language.flagCode), 22),
                                         .selected = code == current,
                                         .onTap = [onSelected, code, sheet] {
                                           if (onSelected) onSelected(code);
                                           sheet->pop();
                                         }}));
        }
        return sheetShell(sheetContext, t, l10n.translate("select_language"), l10n.translate("ms_language_note"),
                          std::move(rows));
      },
      tokens);
}

// Unlike the other two sheets, the callback comes before the current value in the parameter list.
void showMeridianProtocolSheet(BuildContext& context, std::function<void(bool)> onSelected, bool current) {
  const MeridianTokens& tokens = meridian::MeridianScope::of(context).tokens;
  openSheet(
      context,
      [current, onSelected](BuildContext& sheetContext, const MeridianTokens& t) {
        const AppLocalizations l10n = AppLocalizations::of(sheetContext);
        NavigatorState* sheet = &NavigatorState::of(sheetContext);
        // Makes one tap handler per protocol with its bool fixed inside. The returned handler owns
        // copies of what it needs, because `choose` is gone once the builder returns.
        auto choose = [onSelected, sheet](bool udp) {
          return [onSelected, sheet, udp] {
            if (onSelected) onSelected(udp);
            sheet->pop();
          };
        };
        // Selected is `current` in one row and its opposite in the other, so exactly one of the
        // two is marked.
        std::vector<ViewPtr> rows{
            protocolRow(t, l10n, {.title = "UDP",
                            .subtitle = l10n.translate("udp_subtitle"),
                            .detail = l10n.translate("udp_detail"),
                            .selected = current,
                            .onTap = choose(true)}),
            protocolRow(t, l10n, {.title = "TCP",
                            .subtitle = l10n.translate("tcp_subtitle"),
                            .detail = l10n.translate("tcp_detail"),
                            .selected = !current,
                            .onTap = choose(false)})};
        return sheetShell(sheetContext, t, l10n.translate("select_protocol"), l10n.translate("select_protocol_desc"),
                          std::move(rows));
      },
      tokens);
}

// The texts arrive translated and are copied into the builder, which may run after this call has
// returned.
async::Future<bool> showMeridianConfirm(BuildContext& context, std::string title, std::string body,
                                        std::string cancelLabel, std::string confirmLabel) {
  const MeridianTokens& tokens = meridian::MeridianScope::of(context).tokens;
  const MeridianTokens* set = &tokens;  // a process-wide constant
  auto answer = showDialog<bool>(
      context,
      [set, title, body, cancelLabel, confirmLabel](BuildContext& dialogContext) -> ViewPtr {
        const MeridianTokens& t = *set;
        // Taken from the dialog's context so that pop closes the dialog and delivers the bool to
        // the future below.
        NavigatorState* dialog = &NavigatorState::of(dialogContext);
        TextStyle titleStyle = MeridianType::title(t.text);
        titleStyle.fontSize = settings_style::confirmTitleSize;
        titleStyle.fontWeight = 600;
        TextStyle bodyStyle = captionStyle(t.textDim);
        bodyStyle.letterSpacing = 0.2;
        bodyStyle.height = 1.6;
        // Both buttons are expanded and so share the width equally, however long their labels are.
        ViewPtr buttons = row({expanded(meridian::hairlineButton(cancelLabel, [dialog] { dialog->pop(false); }, false, true)),
                               gap(8),
                               expanded(settings::solidButton(t, confirmLabel, t.danger, kWhite,
                                                              [dialog] { dialog->pop(true); }))});
        // The width is capped at 360 with no minimum. With the side insets of 28, a screen 390
        // wide leaves 334 and the cap has no effect; a window 1000 wide gets 360.
        return constrainedBox(
            BoxConstraints{0, 360, 0, kInfinity},
            box({.padding = EdgeInsets::all(20),
                 .decoration = BoxDecoration{.color = t.surface,
                                             .border = Border::all({.color = t.outline, .width = 1}),
                                             .borderRadius = BorderRadius::circular(t.radiusLg)}},
                column({text(title, titleStyle), gap(8), text(body, bodyStyle), gap(18), buttons},
                       {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min})));
      },
      {.barrierDismissible = true, .barrierColor = settings::barrierColorFor(tokens), .insetPadding = EdgeInsets{28, 24, 28, 24}});
  // Closing without a button leaves the optional empty, and that counts as a refusal; callers need
  // not tell it apart from Cancel.
  return answer.then([](const std::optional<bool>& chosen) { return chosen.value_or(false); });
}

}  // namespace selvane::app
