/*
 * Turns one ProfileView snapshot into the visible pieces of the settings page: head, identity
 * card, setting groups, fine print, header avatar and toast. Rows are built in layers: rowBody
 * lays out glyph, texts and trailing views, a row function adds the spoken label and the tap, and
 * group puts a heading over a panel of rows. Nothing here stores state. A tap just calls a
 * callback from the snapshot, and a changed value becomes visible when the page is built again
 * with a new snapshot.
 */
#include <array>
#include <span>
#include <vector>

#include "app/features/settings/profile_parts.h"
#include "app/features/settings/settings_look.h"
#include "app/features/settings/settings_style.h"
#include "app/shared/components/flag_icon.h"
#include "app/shared/meridian/core/text_case.h"
#include "app/shared/meridian/ui/glass_panel.h"
#include "app/shared/meridian/ui/hairline_button.h"
#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_glyph.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app::settings {

using namespace ui;
using meridian::MeridianTokens;
using meridian::MeridianType;
using meridian::MIcon;
using meridian::ThemeVariant;

// The system mode leaves the switch and shares the last return, which also covers a value outside
// the enum. Without a default case, compilers can warn when a new mode is not handled.
std::string ProfileView::themeText() const {
  switch (themeMode) {
    case ThemeMode::light: return l10n.translate("light_mode");
    case ThemeMode::dark: return l10n.translate("dark_mode");
    case ThemeMode::system: break;
  }
  return l10n.translate("system_default");
}

// Gives the line under the row title; the short "UDP" or "TCP" at the right of that row is chosen
// from the same flag in profileSections.
std::string ProfileView::protocolNote() const { return l10n.translate(useUdp ? "udp_recommended" : "tcp_reliable"); }

namespace {

// Shared by rowBody and the heading of themeRow, so that the taller theme row lines up in type
// with its neighbours.
TextStyle rowTitle(Color color) {
  TextStyle style = MeridianType::label(color);
  style.fontSize = settings_style::rowTitleSize;
  style.fontWeight = 600;
  return style;
}

// The size of 15 is also part of the indent of 27 in themeRow; change them together.
ViewPtr glyph(MIcon icon, Color color) { return meridian::mIconView(icon, 15, color, 1.7); }

ViewPtr chevron(Color color) { return meridian::mIconView(MIcon::chevron, 12, color, 1.7); }

// The glyph, the title over the note, then whatever the row shows at the right.
ViewPtr rowBody(ViewPtr icon, std::string title, Color titleColor, std::string note, Color noteColor,
                std::vector<ViewPtr> trailing) {
  // The text column is expanded, so it takes whatever width the trailing views leave and the title
  // is cut with an ellipsis before it can push them out. The note has no line limit and may wrap,
  // making the row taller.
  std::vector<ViewPtr> items{icon, gap(12),
                             expanded(column({text(std::move(title), rowTitle(titleColor), {.maxLines = 1, .ellipsis = true}),
                                              text(std::move(note), captionStyle(noteColor))},
                                             {.crossAxisAlignment = CrossAxisAlignment::start, .gap = 1}))};
  // The gap belongs to the trailing views: with none, as in dangerRow, the text runs right up to
  // the padding.
  if (!trailing.empty()) items.push_back(gap(10));
  for (auto& view : trailing) items.push_back(std::move(view));
  // themeRow repeats the left, top and right values to keep its glyph in the same column.
  return padding(EdgeInsets{13, 11, 13, 11}, row(std::move(items)));
}

// The switch of a setting row: it shows the value and leaves the tap to its row.
ViewPtr toggleView(const MeridianTokens& t, bool value) {
  // Round corners are half the height: 23 / 2 = 11.5 for the track and 17 / 2 = 8.5 for the knob.
  // A change of either size below needs its radius changed too, or the ends stop being half
  // circles.
  const double trackRadius = t.squareCorners ? 5 : 11.5;
  const double knobRadius = t.squareCorners ? 3 : 8.5;
  // The animation calls its builder after this function has returned, so it captures a pointer to
  // the tokens and not the reference parameter.
  const MeridianTokens* set = &t;  // a process-wide constant
  // The target is 1 for on and 0 for off; the builder is called with the values in between, and
  // colours and knob position all derive from that one number, so they move together.
  return animatedValues({value ? 1.0 : 0.0}, {.duration = std::chrono::milliseconds(180)},
                        [set, trackRadius, knobRadius](std::span<const double> v) {
                          const MeridianTokens& t = *set;
                          const double on = v[0];
                          // Maps 0..1 to the alignment range -1..1: off gives -1 (left), a quarter
                          // of the way gives -0.5, halfway gives 0 (centre) and on gives 1
                          // (right).
                          return box({.width = 40, .height = 23,
                                      .padding = EdgeInsets::all(2),
                                      .decoration = BoxDecoration{.color = Color::lerp(t.fill, t.accent, on),
                                                                  .border = Border::all({.color = Color::lerp(t.outline, t.accent, on),
                                                                                         .width = 1}),
                                                                  .borderRadius = BorderRadius::circular(trackRadius)},
                                      .alignment = Alignment{-1 + 2 * on, 0}},
                                     box({.width = 17, .height = 17,
                                          .decoration = BoxDecoration{.color = Color::lerp(t.textMuted, t.onAccent, on),
                                                                      .borderRadius = BorderRadius::circular(knobRadius)}}));
                        });
}

// Leave `noteColor` unset for the usual muted note; the kill switch passes the danger colour while
// it is off.
ViewPtr settingRow(const ProfileView& v, MIcon icon, const std::string& title, std::string note, bool value,
                   std::function<void(bool)> onChange, std::optional<Color> noteColor = std::nullopt) {
  const MeridianTokens& t = v.tokens;
  // The state is part of the spoken sentence, with separate translations for on and off, so the
  // word order can differ between languages.
  const std::string spoken = replaceAll(v.l10n.translate(value ? "ms_row_on_semantics" : "ms_row_off_semantics"), "%s", title);
  // The whole row is the tap target. It asks for the opposite of the value it was built with and
  // does not flip itself: the switch moves once a rebuild brings the new value. A missing callback
  // makes the tap do nothing.
  return tappable({.label = spoken, .toggled = value, .button = true},
                  [onChange, value] { if (onChange) onChange(!value); },
                  rowBody(glyph(icon, t.textMuted), title, t.text, std::move(note), noteColor.value_or(t.textMuted),
                          {toggleView(t, value)}));
}

// A row that opens a choice. An empty `value` and a null `flag` are both accepted, and the row
// closes up around what is left out.
ViewPtr valueRow(const ProfileView& v, MIcon icon, const std::string& title, std::string note, const std::string& value,
                 std::function<void()> onTap, ViewPtr flag = nullptr) {
  const MeridianTokens& t = v.tokens;
  std::vector<ViewPtr> trailing;
  // The 6 between flag and value is added when both are present. The language row thus ends in
  // flag, 6, name, 8, chevron; the protocol row in name, 8, chevron.
  if (flag) {
    trailing.push_back(flag);
    if (!value.empty()) trailing.push_back(gap(6));
  }
  if (!value.empty()) {
    TextStyle style = MeridianType::mono(t.textDim, settings_style::valueSize);
    style.fontWeight = 500;
    trailing.push_back(text(value, style, {.maxLines = 1}));
  }
  // Comes on top of the 10 that rowBody puts before the trailing views, so a row with neither flag
  // nor value has 18 in front of its chevron.
  trailing.push_back(gap(8));
  trailing.push_back(chevron(t.textMuted));
  // The value is filled in before the title, so a "%v" that happened to be in a title would stay
  // as it is. Without a value the sentence would have a hole, hence the bare title.
  const std::string spoken =
      value.empty() ? title
                    : replaceAll(replaceAll(v.l10n.translate("ms_row_value_semantics"), "%v", value), "%s", title);
  return tappable({.label = spoken, .button = true}, std::move(onTap),
                  rowBody(glyph(icon, t.textMuted), title, t.text, std::move(note), t.textMuted, std::move(trailing)));
}

// `accent` colours glyph, title and chevron but leaves the note muted. It is used to draw the eye
// to signing in while nobody is signed in.
ViewPtr linkRow(const ProfileView& v, MIcon icon, const std::string& title, std::string note, std::function<void()> onTap,
                bool accent = false) {
  const MeridianTokens& t = v.tokens;
  return tappable({.label = title, .button = true}, std::move(onTap),
                  rowBody(glyph(icon, accent ? t.accent : t.textMuted), title, accent ? t.accent : t.text,
                          std::move(note), t.textMuted, {chevron(accent ? t.accent : t.textMuted)}));
}

// Has no chevron, and wraps the title in a translated sentence for screen readers, since the red
// that marks the row for the eye is not spoken.
ViewPtr dangerRow(const ProfileView& v, const std::string& title, std::string note, std::function<void()> onTap) {
  const MeridianTokens& t = v.tokens;
  return tappable({.label = replaceAll(v.l10n.translate("ms_danger_semantics"), "%s", title), .button = true},
                  std::move(onTap),
                  rowBody(glyph(MIcon::arrowOut, t.danger), title, t.danger, std::move(note), t.textMuted, {}));
}

// The side padding of 2 insets the two lines slightly from the edge of the panel that group puts
// below them.
ViewPtr groupLabel(const MeridianTokens& t, std::string overline, std::string title) {
  TextStyle over = captionStyle(t.textMuted);
  over.letterSpacing = 1.6;
  over.fontSize = settings_style::overlineSize;
  over.fontWeight = 600;
  TextStyle heading = MeridianType::label(t.text);
  heading.fontSize = settings_style::groupTitleSize;
  heading.fontWeight = 600;
  return padding(EdgeInsets{2, 0, 2, 0},
                 column({text(std::move(overline), over), text(std::move(title), heading)},
                        {.crossAxisAlignment = CrossAxisAlignment::start, .gap = 1}));
}

// Two token sets meet here: `own` belongs to the variant on offer and paints the miniature, `t`
// belongs to the page and paints the frame and the name. Mixing them up would make the previews
// look alike.
ViewPtr themeCard(const MeridianTokens& t, ThemeVariant variant, bool selected, std::function<void()> onTap) {
  const MeridianTokens& own = meridian::tokensOf(variant);
  // A tiny page in the variant's colours. The bars cover 5 to 8, 12 to 14 and 17 to 19 of the 26
  // in height, so a lower miniature would need them moved up.
  ViewPtr miniature = box(
      {.height = 26,
       .decoration = BoxDecoration{.color = own.bg,
                                   .border = Border::all({.color = own.hairline, .width = 1}),
                                   .borderRadius = BorderRadius::circular(settings_style::themeMiniatureRadius)}},
      stack({positioned({.left = 4, .top = 5}, box({.width = 16, .height = 3, .color = own.accent})),
             positioned({.left = 4, .top = 12}, box({.width = 24, .height = 2, .color = own.textMuted})),
             positioned({.left = 4, .top = 17}, box({.width = 18, .height = 2, .color = own.hairline}))},
            alignments::topLeft, StackFit::expand));
  TextStyle name = MeridianType::label(selected ? t.accent : t.textDim);
  name.fontSize = settings_style::themeNameSize;
  name.fontWeight = selected ? 600 : 500;
  // The enum's numeric value is the index here, so reordering ThemeVariant means reordering the
  // names behind variantDisplayName as well.
  const std::string label = variantDisplayName(static_cast<int>(variant));
  // Selection is shown by fill, border colour and a border of 1.4 instead of 1, and is also passed
  // to screen readers through `selected`.
  return tappable({.label = label, .selected = selected, .button = true}, std::move(onTap),
                  box({.padding = EdgeInsets::all(5),
                       .decoration = BoxDecoration{.color = selected ? t.accentSoft : t.glass,
                                                   .border = Border::all({.color = selected ? t.accent : t.hairline,
                                                                          .width = selected ? 1.4 : 1.0}),
                                                   .borderRadius = BorderRadius::circular(t.radiusSm)}},
                      column({miniature, gap(5), center(text(label, name, {.maxLines = 1, .ellipsis = true}))},
                             {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min})));
}

// The variant is picked directly on the page, without a sheet, which is why this row has no tap of
// its own: the cards inside it take the taps.
ViewPtr themeRow(const ProfileView& v) {
  const MeridianTokens& t = v.tokens;
  TextStyle current = MeridianType::label(t.accent);
  current.fontWeight = 600;
  std::vector<ViewPtr> cards;
  // This list sets which variants are offered and in what order; a new enum value stays invisible
  // until it is added here. Four cards have three gaps of 7, so in a width of 300 a card gets (300
  // - 21) / 4 = 69.75.
  for (ThemeVariant variant : {ThemeVariant::ink, ThemeVariant::mist, ThemeVariant::graphite, ThemeVariant::obsidian}) {
    if (!cards.empty()) cards.push_back(gap(7));
    // `v` is a reference that may be gone when the tap comes, so the handler captures a copy of
    // the callback.
    auto onVariant = v.onVariant;
    cards.push_back(expanded(themeCard(t, variant, variant == v.variant, [onVariant, variant] {
      if (onVariant) onVariant(variant);
    })));
  }
  // The note's indent of 27 is the glyph's 15 plus the gap of 12, which puts it directly under the
  // title as in the other rows.
  return padding(EdgeInsets{13, 11, 13, 13},
                 column({row({glyph(MIcon::palette, t.textMuted), gap(12),
                              expanded(text(v.l10n.translate("ms_theme_row_title"), rowTitle(t.text), {.maxLines = 1})),
                              text(variantDisplayName(static_cast<int>(v.variant)), current, {.maxLines = 1})}),
                         padding(EdgeInsets{27, 1, 0, 0}, text(v.l10n.translate("ms_theme_row_note"), captionStyle(t.textMuted))),
                         gap(10), row(std::move(cards), {.crossAxisAlignment = CrossAxisAlignment::start})},
                        {.crossAxisAlignment = CrossAxisAlignment::stretch}));
}

// The stretched column gives heading and panel the full width, and the minimal main size lets
// groups be stacked inside a taller column.
ViewPtr group(const MeridianTokens& t, std::string overline, std::string title, std::vector<ViewPtr> rows) {
  return column({groupLabel(t, std::move(overline), std::move(title)), gap(6), ruledPanel(t, std::move(rows))},
                {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min});
}

// One colour drives both text and outline, the outline at 35 percent, so a caller picks a state's
// look with a single argument.
ViewPtr miniChip(const MeridianTokens& t, std::string label, Color color) {
  TextStyle style = captionStyle(color);
  style.fontSize = settings_style::miniChipSize;
  style.fontWeight = 600;
  style.letterSpacing = 0.6;
  style.height = 1.2;
  return box({.padding = EdgeInsets{6, 2, 6, 2},
              .decoration = BoxDecoration{.border = Border::all({.color = color.withOpacity(0.35), .width = 1}),
                                          .borderRadius = BorderRadius::circular(t.squareCorners ? settings_style::miniChipSquareRadius : settings_style::miniChipRadius)}},
             text(std::move(label), style, {.maxLines = 1}));
}

// The plate of 30 is stacked after the 46 glyph and so covers its middle, leaving 8 visible on
// each side. Signed out, glyph, plate and letter all change to neutral colours together.
ViewPtr monogram(const ProfileView& v) {
  const MeridianTokens& t = v.tokens;
  TextStyle style = MeridianType::label(v.signedIn ? t.accent : t.textMuted);
  style.fontSize = settings_style::monogramSize;
  style.fontWeight = 600;
  return sizedBox(46, 46,
                  stack({meridian::meridianGlyph(46, v.signedIn ? t.accent.withOpacity(0.5) : t.textMuted.withOpacity(0.45), 1.1),
                         center(box({.width = 30, .height = 30,
                                     .decoration = BoxDecoration{.color = v.signedIn ? t.accentSoft : t.fill,
                                                                 .borderRadius = BorderRadius::circular(cornerOf(t, settings_style::monogramRadius, settings_style::monogramSquareRadius))},
                                     .alignment = alignments::center},
                                    text(v.initial, style, {.maxLines = 1})))},
                        alignments::center, StackFit::expand));
}

}  // namespace

// Order in `groups` is order on the page. The rows take their callbacks straight from the
// snapshot, so an entry that does nothing when tapped is best traced to how ProfileCallbacks was
// filled.
ViewPtr profileSections(const ProfileView& v, bool phone) {
  const MeridianTokens& t = v.tokens;
  const AppLocalizations& l = v.l10n;
  const ProfileCallbacks& c = v.callbacks;
  std::vector<ViewPtr> groups;
  // The kill switch has two forms because being off is the state to warn about: it then gets
  // another note in the danger colour. Both forms call the same onKillSwitch, which receives true
  // from the off form and false from the on form.
  groups.push_back(group(
      t, l.translate("ms_group_connection_overline"), l.translate("connection"),
      {settingRow(v, MIcon::power, l.translate("auto_connect"), l.translate("auto_connect_desc"), v.autoConnect,
                  v.onAutoConnect),
       v.killSwitch ? settingRow(v, MIcon::shield, l.translate("kill_switch"), l.translate("kill_switch_desc"), true,
                                 v.onKillSwitch)
                    : settingRow(v, MIcon::shield, l.translate("kill_switch"), l.translate("ms_killswitch_off_note"), false,
                                 v.onKillSwitch, t.danger),
       valueRow(v, MIcon::layers, l.translate("protocol"), v.protocolNote(), v.useUdp ? "UDP" : "TCP", c.onProtocol),
       linkRow(v, MIcon::gauge, l.translate("connection_diagnostics_title"), v.diagnosticsNote, c.onDiagnostics)}));
  // Two separate settings sit next to each other here: themeRow picks one of the four variants,
  // while the row below it opens the choice between light, dark and system.
  groups.push_back(group(
      t, l.translate("ms_group_appearance_overline"), l.translate("appearance"),
      {themeRow(v),
       valueRow(v, MIcon::moon, l.translate("theme"), l.translate("ms_theme_note"), v.themeText(), c.onTheme),
       valueRow(v, MIcon::globe, l.translate("language"), l.translate("ms_language_note"), std::string(v.language.nativeName),
                c.onLanguage, flagIcon(std::string(v.language.flagCode), 16))}));
  // A signed-in account without an e-mail address reads as "unknown" in the sentence, so that the
  // "%s" is not replaced by nothing.
  const std::string accountNote =
      v.signedIn ? replaceAll(l.translate("signed_in_as"), "%s", v.email.empty() ? l.translate("unknown") : v.email)
                 : l.translate("sign_in_google_account");
  // Highlighted while signed out, when the same row serves as an invitation to sign in.
  groups.push_back(group(t, l.translate("ms_group_account_overline"), l.translate("account"),
                         {linkRow(v, MIcon::user, l.translate("account_management"), accountNote, c.onAccount, !v.signedIn)}));
  groups.push_back(group(t, l.translate("ms_group_help_overline"), l.translate("ms_group_help_title"),
                         {linkRow(v, MIcon::bell, l.translate("notifications"), l.translate("notifications_desc"), c.onNotifications),
                          linkRow(v, MIcon::help, l.translate("support"), l.translate("support_desc"), c.onSupport),
                          linkRow(v, MIcon::shield, l.translate("privacy_policy"), l.translate("privacy_policy_desc"), c.onPrivacy),
                          linkRow(v, MIcon::doc, l.translate("terms_of_service"), l.translate("terms_desc"), c.onTerms),
                          linkRow(v, MIcon::sparkle, l.translate("about"), l.translate("about_desc"), c.onAbout)}));
  // Holds a single row that depends on the sign-in state. Signed out, it calls onAccount just like
  // the account row above, so that callback has to handle both signing in and managing an account;
  // onSignOut is reachable from the signed-in form alone.
  groups.push_back(group(
      t, l.translate("ms_group_session_overline"), l.translate("ms_group_session_title"),
      {v.signedIn ? dangerRow(v, l.translate("sign_out"), l.translate("ms_signout_note"), c.onSignOut)
                  : linkRow(v, MIcon::user, l.translate("sign_in_google_account"), l.translate("ms_signin_note"), c.onAccount,
                            true)}));
  ViewPtr sections = column(std::move(groups), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                .mainAxisSize = MainAxisSize::min,
                                                .gap = 20});
  // On a phone the fine print closes this same column; for the other layout it is left out here,
  // and a caller that wants it places finePrint itself. Adding it in both places would show it
  // twice.
  if (!phone) return sections;
  return column({sections, gap(18), finePrint(v)},
                {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min});
}

// `wide` changes the title size and picks another note text; both notes need a translation.
ViewPtr pageHead(const ProfileView& v, bool wide) {
  const MeridianTokens& t = v.tokens;
  TextStyle heading = MeridianType::heading(t.text);
  heading.fontSize = wide ? settings_style::pageTitleWideSize : settings_style::pageTitleSize;
  heading.letterSpacing = -0.6;
  // Marked as a header so that screen readers can jump to it.
  return semantics({.label = v.l10n.translate("settings"), .header = true},
                   column({text(v.l10n.translate("settings"), heading),
                           text(v.l10n.translate(wide ? "ms_page_note_wide" : "ms_page_note"), captionStyle(t.textMuted))},
                          {.crossAxisAlignment = CrossAxisAlignment::start, .gap = 4}));
}

// The name is shown as given, with no fallback for an empty one, so the snapshot must already hold
// a fitting text for the signed-out state. `compact` affects the spacing and nothing else.
ViewPtr identityCard(const ProfileView& v, bool compact) {
  const MeridianTokens& t = v.tokens;
  const AppLocalizations& l = v.l10n;
  TextStyle nameStyle = MeridianType::title(t.text);
  nameStyle.fontSize = settings_style::identityNameSize;
  // The name is flexible and the chip is not: a long name is shortened with an ellipsis while the
  // chip keeps its full text.
  std::vector<ViewPtr> nameLine{flexible(text(v.displayName, nameStyle, {.maxLines = 1, .ellipsis = true})), gap(8),
                                v.signedIn ? miniChip(t, l.translate("ms_signed_in_chip"), t.accent)
                                           : miniChip(t, l.translate("ms_signed_out_chip"), t.textMuted)};
  // Depends on emailVerified alone and not on signedIn, so the two fields have to be kept in step
  // where the snapshot is filled.
  if (v.emailVerified) {
    nameLine.push_back(gap(6));
    nameLine.push_back(meridian::mIconView(MIcon::check, 12, t.live, 2));
  }
  std::vector<ViewPtr> who{row(std::move(nameLine))};
  // Without an address the line and its gap are both left out, and the card's head gets shorter
  // instead of showing a blank line.
  if (!v.email.empty()) {
    TextStyle mail = MeridianType::mono(t.textMuted, settings_style::identityMailSize);
    mail.fontWeight = 500;
    who.push_back(gap(3));
    who.push_back(text(v.email, mail, {.maxLines = 1, .ellipsis = true}));
  }
  TextStyle metricLabel = captionStyle(t.textMuted);
  metricLabel.letterSpacing = 1.1;
  metricLabel.fontSize = settings_style::metricLabelSize;
  TextStyle metricValue = MeridianType::mono(t.text, settings_style::metricValueSize);
  // The count replaces "%n" as plain digits: 3 favourites insert "3", none insert "0". One
  // translation serves all counts, so its wording must suit singular and plural.
  ViewPtr metric = column({text(meridian::upperCased(l.translate("ms_favorites")), metricLabel),
                           text(replaceAll(l.translate("ms_favorites_value"), "%n", std::to_string(v.favoriteCount)),
                                metricValue, {.maxLines = 1})},
                          {.crossAxisAlignment = CrossAxisAlignment::start, .gap = 2});
  const ProfileCallbacks& c = v.callbacks;
  // Signed in, the favourites button has the full width to itself; signed out, it shares the row
  // equally with the sign-in button. Favourites can be opened in both states.
  ViewPtr buttons = v.signedIn
                        ? meridian::hairlineButton(l.translate("ms_favorite_nodes"), c.onOpenNodes, false, true)
                        : row({expanded(meridian::hairlineButton(l.translate("ms_signin_to_manage"), c.onAccount, false, true)),
                               gap(8),
                               expanded(meridian::hairlineButton(l.translate("ms_favorite_nodes"), c.onOpenNodes, false, true))});
  // The vertical gaps are derived from the padding so that they shrink with it: compact 14 gives
  // 12, 10 and 12 around the line and the metric, the normal 18 gives 16, 14 and 16.
  const double inner = compact ? 14 : 18;
  return meridian::glassPanel(
      column({row({monogram(v), gap(12),
                   expanded(column(std::move(who), {.crossAxisAlignment = CrossAxisAlignment::start}))}),
              gap(inner - 2), box({.height = 1, .color = t.hairline}), gap(inner - 4), metric, gap(inner - 2), buttons},
             {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min}),
      {.radius = t.radiusLg, .padding = EdgeInsets::all(inner), .borderColor = t.hairline});
}

// Takes the whole snapshot but reads just tokens, translations and the version, so it looks the
// same signed in or out.
ViewPtr finePrint(const ProfileView& v) {
  const MeridianTokens& t = v.tokens;
  TextStyle mono = MeridianType::mono(t.textMuted, settings_style::finePrintSize);
  // Without a label the translated word for version stands alone, with no trailing space.
  const std::string version =
      v.versionLabel ? v.l10n.translate("version") + " " + *v.versionLabel : v.l10n.translate("version");
  // The version is flexible and may be cut with an ellipsis; the app name beside it keeps its
  // natural width.
  return column({box({.height = 1, .color = t.hairline}), gap(12), text(v.l10n.translate("ms_fine_print"), captionStyle(t.textMuted)),
                 gap(10),
                 row({text(v.l10n.translate("app_name"), mono, {.maxLines = 1}), gap(6),
                      flexible(text(version, mono, {.maxLines = 1, .ellipsis = true}))})},
                {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min});
}

// Carries a spoken label but no tap handler, so the place that shows it must make it tappable if
// it should open something. Unlike the monogram, it keeps the accent colour when signed out.
ViewPtr headerAvatar(const ProfileView& v) {
  const MeridianTokens& t = v.tokens;
  TextStyle style = MeridianType::label(t.accent);
  style.fontSize = settings_style::headerAvatarSize;
  style.fontWeight = 600;
  // The bare initial would tell a listener little, so the label joins the account text and the
  // full name; signed out, it says so instead.
  const std::string label = v.signedIn ? v.l10n.translate("account_management") + " " + v.displayName
                                       : v.l10n.translate("ms_signed_out_chip");
  return semantics({.label = label},
                   box({.width = 34, .height = 34,
                        .decoration = BoxDecoration{.color = t.accentSoft,
                                                    .border = Border::all({.color = t.accent.withOpacity(0.4), .width = 1}),
                                                    .borderRadius = BorderRadius::circular(cornerOf(t, settings_style::headerAvatarRadius, settings_style::headerAvatarSquareRadius))},
                        .alignment = alignments::center},
                       text(v.initial, style, {.maxLines = 1})));
}

// Needs just the tokens and not a ProfileView. It neither times nor removes itself: whoever shows
// it also has to take it away. The text has no line limit, so a long message wraps and the pill
// grows.
ViewPtr toastPill(const MeridianTokens& t, std::string message) {
  return center(box({.padding = EdgeInsets{16, 9, 16, 9},
                     .decoration = BoxDecoration{.color = t.surface,
                                                 .border = Border::all({.color = t.outline, .width = 1}),
                                                 .borderRadius = BorderRadius::circular(settings_style::toastRadius)}},
                    text(std::move(message), MeridianType::label(t.text), {.align = TextAlign::center})));
}

}  // namespace selvane::app::settings
