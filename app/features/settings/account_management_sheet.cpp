/*
 * Builds two bottom-sheet contents: the account sheet, themed by the Meridian tokens in scope, and
 * the delete confirmation, coloured by a dark flag and a fixed red. Neither deletes or signs out
 * by itself; both hand the tap to callbacks given by the caller. The account sheet reports a tap
 * on its delete row and leaves the asking to that callback, while the confirmation closes itself
 * before it runs its own. Both add the bottom inset of the media data to their padding, so a
 * change to one layout's spacing usually has a counterpart in the other.
 */
#include "app/features/settings/account_management_sheet.h"

#include <vector>

#include "app/core/localization/app_localizations.h"
#include "app/features/settings/settings_look.h"
#include "app/features/settings/settings_style.h"
#include "app/shared/components/sheet_style.h"
#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_glyph.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "app/shared/meridian/ui/shell_pages.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/pressable.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;
using meridian::MeridianTokens;
using meridian::MeridianType;
using meridian::MIcon;
using settings::captionStyle;

namespace {

// Used by the confirmation sheet only; the account sheet takes its red from the theme's danger
// token, so changing one leaves the other as it is.
constexpr Color kDeleteRed = settings_style::deleteRed;

// One line of the facts panel: icon, muted label, then the value in the mono style, aligned right.
// Both texts are held to a single line with an ellipsis, so a long e-mail address is cut instead
// of making the row taller. The strings are taken by value because they are moved into the text
// views.
ViewPtr infoRow(const MeridianTokens& t, MIcon glyph, std::string label, std::string value) {
  TextStyle labelStyle = captionStyle(t.textMuted);
  labelStyle.letterSpacing = 0.4;
  TextStyle valueStyle = MeridianType::mono(t.textDim, settings_style::valueSize);
  valueStyle.fontWeight = 500;
  return padding(EdgeInsets{13, 11, 13, 11},
                 row({meridian::mIconView(glyph, 15, t.textMuted, 1.7), gap(10),
                      expanded(text(std::move(label), labelStyle, {.maxLines = 1, .ellipsis = true})), gap(10),
                      flexible(text(std::move(value), valueStyle, {.align = TextAlign::right, .maxLines = 1, .ellipsis = true}))}));
}

// Layers the initial over the glyph. The glyph fills the 46 square and the tinted box is 30 wide,
// so centring leaves (46 - 30) / 2 = 8 on each side for the glyph to show around it. The box's
// corner is picked by `cornerOf` from a round and a square radius according to the tokens.
ViewPtr monogram(const MeridianTokens& t, const std::string& initial) {
  TextStyle style = MeridianType::label(t.accent);
  style.fontSize = settings_style::monogramSize;
  style.fontWeight = 600;
  return sizedBox(46, 46,
                  stack({meridian::meridianGlyph(46, t.accent.withOpacity(0.5), 1.1),
                         center(box({.width = 30, .height = 30,
                                     .decoration = BoxDecoration{.color = t.accentSoft,
                                                                 .borderRadius = BorderRadius::circular(
                                                                     settings::cornerOf(t, settings_style::monogramRadius, settings_style::monogramSquareRadius))},
                                     .alignment = alignments::center},
                                    text(initial, style, {.maxLines = 1})))},
                        alignments::center, StackFit::expand));
}

}  // namespace

// Everything is derived anew from the fields and the context on each build, so the sheet has
// nothing to keep in step when the theme, the language or the account values change.
ViewPtr AccountManagementSheet::build(BuildContext& context) const {
  const MeridianTokens& t = meridian::MeridianScope::of(context).tokens;
  const AppLocalizations l10n = AppLocalizations::of(context);
  // "U" stands in for an empty address, so the initial is not asked of an empty string.
  const std::string initial = email.empty() ? "U" : meridian::avatarInitialOf(email);

  TextStyle emailStyle = MeridianType::title(t.text);
  emailStyle.fontSize = settings_style::accountEmailSize;
  emailStyle.fontWeight = 600;
  // One colour serves both the icon and the text of the verification line, and the same flag picks
  // the icon and the wording, so the four cannot disagree.
  const Color verifiedColor = isEmailVerified ? t.live : t.warn;
  TextStyle verifiedStyle = captionStyle(verifiedColor);
  ViewPtr verification = row({meridian::mIconView(isEmailVerified ? MIcon::check : MIcon::alert, 12, verifiedColor, 2),
                              gap(5),
                              flexible(text(l10n.translate(isEmailVerified ? "email_verified" : "email_not_verified"),
                                            verifiedStyle, {.maxLines = 1, .ellipsis = true}))});
  ViewPtr header = row({monogram(t, initial), gap(12),
                        expanded(column({text(email, emailStyle, {.maxLines = 1, .ellipsis = true}), gap(3), verification},
                                        {.crossAxisAlignment = CrossAxisAlignment::start}))});

  ViewPtr facts = settings::ruledPanel(t, {infoRow(t, MIcon::clock, l10n.translate("member_since"), memberSince),
                                           infoRow(t, MIcon::user, l10n.translate("account"), email)});

  TextStyle dangerTitle = MeridianType::label(t.danger);
  dangerTitle.fontSize = settings_style::dangerTitleSize;
  dangerTitle.fontWeight = 600;
  // The whole row is one button, and its spoken label is put together from a translated sentence
  // whose "%s" takes the translated "delete account" text, so translators decide where the action
  // stands in the sentence. The row passes the tap straight to `onDeleteAccount`: this sheet
  // neither asks for confirmation nor closes itself here.
  ViewPtr deleteRow = settings::tappable(
      {.label = settings::replaceAll(l10n.translate("ms_danger_semantics"), "%s", l10n.translate("delete_account")),
       .button = true}, onDeleteAccount,
      padding(EdgeInsets{13, 11, 13, 11},
              row({meridian::mIconView(MIcon::close, 15, t.danger, 1.7), gap(10),
                   expanded(column({text(l10n.translate("delete_account"), dangerTitle),
                                    text(l10n.translate("delete_account_desc"), captionStyle(t.textMuted))},
                                   {.crossAxisAlignment = CrossAxisAlignment::start, .gap = 1})),
                   meridian::mIconView(MIcon::chevron, 12, t.danger, 1.7)})));

  TextStyle signOutStyle = MeridianType::label(kWhite);
  signOutStyle.fontSize = settings_style::signOutSize;
  signOutStyle.fontWeight = 600;
  // Copied out of the tokens because the button's builder below runs again as the control state
  // changes. With `[=]` it holds its own colour, corners, text and style; using `t` inside it
  // would tie it to values looked up during this build.
  const Color danger = t.danger;
  const BorderRadius corners = BorderRadius::circular(settings::cornerOf(t, settings_style::signOutRadius, settings_style::signOutSquareRadius));
  const std::string signOutText = l10n.translate("sign_out");
  ViewPtr signOut = pressable(
      {.onTap = onSignOut, .semantics = {.label = signOutText, .button = true}},
      [=](BuildContext&, const ControlState& state) {
        // The overlay for the current state is blended onto the danger colour itself, so a press
        // or hover shifts the shade of the button instead of letting the sheet's surface show
        // through.
        return box({.height = 44,
                    .decoration = BoxDecoration{.color = alphaBlend(stateOverlay(danger, state), danger),
                                                .borderRadius = corners},
                    .alignment = alignments::center},
                   row({meridian::mIconView(MIcon::arrowOut, 15, kWhite, 1.8), gap(8), text(signOutText, signOutStyle)},
                       {.mainAxisAlignment = MainAxisAlignment::center, .mainAxisSize = MainAxisSize::min}));
      });

  // The inset is added to the sheet's own margin: with an inset of 34 the padding is 50, without
  // one it stays 16. That keeps the sign-out button clear of the system area at the bottom edge.
  const double bottom = context.media().padding.bottom + 16;
  return box({.padding = EdgeInsets{18, 10, 18, bottom},
              .decoration = BoxDecoration{.color = t.surface,
                                          .border = Border{.top = BorderSide{t.outline, 1}},
                                          .borderRadius = BorderRadius{24, 24, 0, 0}}},
             column({settings::grabHandle(t), gap(16), header, gap(16), facts, gap(12),
                     settings::ruledPanel(t, {deleteRow}), gap(16), signOut},
                    {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min}));
}

// `context` serves only to open the sheet; the builder works from its own `sheetContext` and from
// copies of `dark` and `onDelete`. The colours are therefore settled when the sheet opens, and a
// theme change while it is up does not alter them. The call returns without waiting for the
// answer, so a caller learns of a confirmation only through `onDelete`.
void showDeleteAccountSheet(BuildContext& context, bool dark, std::function<void()> onDelete) {
  async::unawaited(
      showModalBottomSheet(
          context,
          [dark, onDelete](BuildContext& sheetContext) -> ViewPtr {
            const AppLocalizations l10n = AppLocalizations::of(sheetContext);
            // Looked up from the sheet's own context so that both buttons pop the navigator this
            // sheet lives in.
            NavigatorState* sheet = &NavigatorState::of(sheetContext);
            const Color ink = sheetStyle(dark).ink;
            const Color grey = sheetStyle(dark).grey;
            // Captures by reference, which is fine only because it is called while this builder
            // runs. Do not store it in a view or a callback, where `l10n` and `grey` would be
            // gone.
            auto item = [&](const char* key) {
              return padding(EdgeInsets{8, 0, 0, 0}, text(l10n.translate(key), TextStyle{.color = grey, .fontSize = settings_style::deleteNoteSize}));
            };
            ViewPtr title = row({box({.width = 40, .height = 40,
                                      .decoration = BoxDecoration{.color = kDeleteRed.withOpacity(0.15),
                                                                  .borderRadius = BorderRadius::circular(settings_style::deleteIconRadius)},
                                      .alignment = alignments::center},
                                     icon(icons::deleteForever, {.size = 22, .color = kDeleteRed})),
                                 gap(12),
                                 expanded(text(l10n.translate("delete_account"),
                                               TextStyle{.color = ink, .fontSize = settings_style::deleteTitleSize, .fontWeight = 700}))});
            ViewPtr buttons = row(
                {expanded(outlinedButton(l10n.cancel(), {.onPressed = [sheet] { sheet->pop(); },
                                                         .foregroundColor = ink,
                                                         .expand = true})),
                 gap(12),
                 expanded(filledButton(l10n.translate("delete_forever"), {.onPressed =
                                                                              [sheet, onDelete] {
                                                                                // The sheet must go first: if `onDelete` opened a
                                                                                // page or dialog before the pop, the pop would take
                                                                                // that away and leave this sheet standing.
                                                                                sheet->pop();
                                                                                // An empty std::function throws when called, so
                                                                                // without a callback the button just closes the
                                                                                // sheet.
                                                                                if (onDelete) onDelete();
                                                                              },
                                                                          .backgroundColor = kDeleteRed,
                                                                          .foregroundColor = kWhite,
                                                                          .expand = true}))});
            const MediaData& media = sheetContext.media();
            // This box paints the sheet's surface itself, which is why the modal is given a
            // transparent background. Its top corners of 24 repeat the modal's `cornerRadius`;
            // change the two together or the shapes no longer match.
            return box({.padding = EdgeInsets{20, 12, 20, media.padding.bottom + 24},
                        .decoration = BoxDecoration{.color = sheetStyle(dark).surface,
                                                    .borderRadius = BorderRadius{24, 24, 0, 0}}},
                       column({center(box({.width = 40, .height = 4,
                                           .decoration = BoxDecoration{.color = grey.withOpacity(0.4),
                                                                       .borderRadius = BorderRadius::circular(settings_style::grabHandleRadius)}})),
                               gap(18), title, gap(16),
                               text(l10n.translate("delete_account_warning"),
                                    TextStyle{.color = ink, .fontSize = settings_style::deleteActionSize, .fontWeight = 600}),
                               gap(10), item("delete_item_account"), gap(4), item("delete_item_settings"), gap(22),
                               buttons},
                              {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min}));
          },
          {.barrierColor = Color(kBlack).withOpacity(0.54), .backgroundColor = kTransparent, .cornerRadius = 24}),
      "the delete-account sheet");
}

}  // namespace selvane::app
