/*
 * Builds the modal sheet with one server's details and the text helpers it uses for flags, latency
 * and load. Opening it reads the latency, connection state, current server and theme once into a
 * SheetValues, and the sheet's builder works from that copy, so those figures stay as they were at
 * opening. The relay test and the address lookup follow another path: the first is read again
 * whenever the content is built, the second is watched by IpAddressView, which redraws its own
 * card as the lookup moves between loading, failure and result. The flag helpers fall back to a
 * globe or an empty string, so an odd country code never breaks a row.
 */
#include "app/features/home/server_details_sheet.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <set>

#include "app/core/localization/app_localizations.h"
#include "app/core/providers/app_providers.h"
#include "app/core/providers/server_latency_notifier.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/core/services/vpn_service.h"
#include "app/features/home/home_screen_views.h"
#include "app/features/home/home_style.h"
#include "app/shared/components/flag_icon.h"
#include "app/shared/components/sheet_style.h"
#include "toolkit/core/text.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/text/clipboard.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/surfaces.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/motion/entrance.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/navigation/snack_bar.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

namespace {

// The country codes that have a flag of their own in the table; "UK" stands for GB.
const std::set<std::string>& flagCodes() {
  // Filled on the first call and kept for the rest of the program, so later calls only look codes
  // up and the returned reference stays valid.
  static const std::set<std::string> codes = [] {
    std::set<std::string> all;
    // The pieces join into one string with nothing between them, so each line but the last must
    // end in a space. Without it two codes would merge: "KH" and "CM" would become "KHCM" and
    // neither would be found.
    const char* list =
        "AF AX AL DZ AS AD AO AI AQ AG AR AM AW AU AT AZ BS BH BD BB BY BE BZ BJ BM BT BO BA BW BV BR IO BN BG BF BI KH "
        "CM CA CV KY CF TD CL CN CX CC CO KM CG CD CK CR CI HR CU CY CZ DK DJ DM DO EC EG SV GQ ER EE ET FK FO FJ FI FR "
        "GF PF TF GA GM GE DE GH GI GR GL GD GP GU GT GG GN GW GY HT HM VA HN HK HU IS IN ID IR IQ IE IM IL IT JM JP JE "
        "JO KZ KE KI KP KR KW KG LA LV LB LS LR LY LI LT LU MO MK MG MW MY MV ML MT MH MQ MR MU YT MX FM MD MC MN ME MS "
        "MA MZ MM NA NR NP NL NC NZ NI NE NG NU NF MP NO OM PK PW PS PA PG PY PE PH PN PL PT PR QA RE RO RU RW BL SH KN "
        "LC MF PM VC WS SM ST SA SN RS SC SL SG SX SK SI SB SO ZA GS SS ES LK SD SR SJ SZ SE CH SY TW TJ TZ TH TL TG TK "
        "TO TT TN TR TM TC TV UG UA AE GB UK US UM UY UZ VU VE VN VG VI WF EH YE ZM ZW";
    for (const QString& code : QString::fromLatin1(list).split(' ', Qt::SkipEmptyParts)) all.insert(code.toStdString());
    return all;
  }();
  return codes;
}

// Plain range checks, independent of the locale. The bytes of a multi-byte UTF-8 character fall
// outside both ranges, so they are refused.
bool asciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Shifts two letters into the Unicode regional indicator block, where 0x1F1E6 stands for A; fonts
// with flags draw such a pair as one flag. 'D' and 'E' are 3 and 4 past 'A', giving 0x1F1E9 and
// 0x1F1EA. Both letters must be upper case: 'd' is 35 past 'A' and would land beyond the block's
// 26 letters.
std::string regionalIndicators(char first, char second) {
  const char32_t pair[2] = {char32_t(0x1F1E6 + (first - 'A')), char32_t(0x1F1E6 + (second - 'A'))};
  // The length is passed because the pair has no terminating zero.
  return QString::fromUcs4(pair, 2).toStdString();
}

Color ink(bool dark) { return sheetStyle(dark).ink; }
Color grey(bool dark) { return sheetStyle(dark).grey; }

// A row of the details card: icon, label taking the free width, value at the end.
ViewPtr detailRow(IconData glyph, const std::string& label, const std::string& value, bool dark) {
  return row({icon(glyph, {.size = 16, .color = grey(dark)}), gap(10),
              expanded(ui::text(label, TextStyle{.color = grey(dark), .fontSize = home_style::detailSize})),
              ui::text(value, TextStyle{.color = ink(dark), .fontSize = home_style::detailSize, .fontWeight = 600})});
}

// A null trailing view leaves out its gap as well, so the label then runs to the end of the row.
// The label is cut to one line with an ellipsis, which keeps a long provider or place name from
// growing the row.
ViewPtr infoRow(IconData glyph, Color color, const std::string& label, bool dark, ViewPtr trailing = nullptr) {
  std::vector<ViewPtr> items{
      box({.width = 32, .height = 32,
           .decoration = BoxDecoration{.color = color.withOpacity(0.10), .borderRadius = BorderRadius::circular(home_style::infoIconRadius)},
           .alignment = alignments::center},
          icon(glyph, {.size = 16, .color = color})),
      gap(12),
      expanded(ui::text(label, TextStyle{.color = sheetStyle(dark).label, .fontSize = home_style::detailSize, .fontWeight = 500},
                    {.maxLines = 1, .ellipsis = true}))};
  if (trailing) {
    items.push_back(gap(8));
    items.push_back(std::move(trailing));
  }
  return padding(EdgeInsets::symmetric(0, 10), row(std::move(items)));
}

// The details and the IP card are both framed here, so a change to the padding or the default
// radius moves them together.
ViewPtr card(ViewPtr child, bool dark, double radius = 16) {
  return box({.padding = EdgeInsets::all(16),
              .decoration = BoxDecoration{.color = sheetStyle(dark).tile,
                                          .borderRadius = BorderRadius::circular(radius)}},
             std::move(child));
}

// What the sheet shows of the moment it was opened. It owns its copy of the server, so the
// caller's object may go away while the sheet is up. The latency is already display text, "--"
// included.
struct SheetValues {
  VpnServer node;
  std::string latency;
  bool connected = false;
  bool dark = false;
  bool adLoaded = false;
};

// Runs on every build of the sheet, so whatever must not change while it is open belongs in
// SheetValues and not in a read here.
ViewPtr sheetContent(BuildContext& context, const SheetValues& v) {
  const AppLocalizations l10n = AppLocalizations::of(context);
  NavigatorState* sheet = &NavigatorState::of(context);
  const bool dark = v.dark;
  const VpnServer& node = v.node;

  // A trimmed code of two characters gets the drawn flag. Any other length, such as "" or "DEU",
  // goes to countryEmoji, and since its table holds two-letter codes only, the result there is the
  // globe.
  const std::string code = ascii::trim(node.countryCode);
  ViewPtr flag = code.size() == 2 ? flagIcon(code, 30)
                                  : ui::text(countryEmoji(node.countryCode), TextStyle{.fontSize = home_style::flagEmojiSize});
  ViewPtr header = row(
      {box({.width = 48, .height = 48,
            .decoration = BoxDecoration{.color = ink(dark).withOpacity(0.06), .shape = BoxShape::circle},
            .alignment = alignments::center},
           std::move(flag)),
       gap(12),
       expanded(column({ui::text(node.name, TextStyle{.color = ink(dark), .fontSize = home_style::nodeNameSize, .fontWeight = 700},
                             {.maxLines = 1, .ellipsis = true}),
                        gap(2), ui::text(node.country, TextStyle{.color = grey(dark), .fontSize = home_style::detailSize})},
                       {.crossAxisAlignment = CrossAxisAlignment::start, .mainAxisSize = MainAxisSize::min})),
       semantics({.label = l10n.translate("close"), .button = true},
                 gestureDetector({.onTap = [sheet] { sheet->pop(); }},
                                 box({.width = 34, .height = 34,
                                      .decoration = BoxDecoration{.color = ink(dark).withOpacity(0.06),
                                                                  .shape = BoxShape::circle},
                                      .alignment = alignments::center},
                                     icon(icons::close, {.size = 18, .color = grey(dark)}))))});

  // The relay test follows the connection core each time the content is built.
  bool relay = false;
  try {
    const auto session = ProviderScope::containerOf(context).read(vpnServiceProvider)->relaySession();
    // Both parts of the session must be present; with only one of them the node's own address
    // stays on show.
    relay = session.server.has_value() && session.endpoint.has_value();
  } catch (...) {
    // No connection core (a preview): no relay to show, the node's own address is.
  }
  // On a relayed route the badge text takes the place of the ip and port, which are then not shown
  // in this row.
  const std::string address = relay ? l10n.translate("relay_route_badge") : node.ip + ":" + std::to_string(node.port);
  std::string protocol = ascii::toUpper(node.protocol);
  ViewPtr details = card(
      column({detailRow(icons::computer, l10n.translate("server_ip"), address, dark), gap(10),
              detailRow(icons::security, l10n.translate("protocol"), protocol, dark), gap(10),
              detailRow(icons::speed, l10n.translate("ping"), v.latency, dark), gap(10),
              detailRow(icons::analytics, l10n.translate("load"), loadText(node.load), dark), gap(10),
              detailRow(icons::people, l10n.translate("connected_users"),
                        std::to_string(node.connectedDevices) + "/" + std::to_string(node.capacity), dark)},
             {.mainAxisSize = MainAxisSize::min}),
      dark);

  std::vector<ViewPtr> items{
      center(box({.width = 40, .height = 4, .margin = EdgeInsets{0, 10, 0, 14},
                  .decoration = BoxDecoration{.color = grey(dark).withOpacity(0.4), .borderRadius = BorderRadius::circular(home_style::grabHandleRadius)}})),
      header, gap(16), details};
  // Taken from the opening snapshot: a link that drops while the sheet is open does not remove
  // this badge.
  if (v.connected) {
    items.push_back(gap(12));
    items.push_back(box(
        {.padding = EdgeInsets::symmetric(14, 10),
         .decoration = BoxDecoration{.color = kSnackGreen.withOpacity(0.12), .borderRadius = BorderRadius::circular(home_style::connectedBadgeRadius)}},
        row({box({.width = 8, .height = 8, .decoration = BoxDecoration{.color = kSnackGreen, .shape = BoxShape::circle}}),
             gap(8),
             ui::text(l10n.translate("currently_connected"), TextStyle{.color = kSnackGreen, .fontSize = home_style::detailSize, .fontWeight = 600})})));
  }
  items.push_back(gap(12));
  // Watches the lookup itself, so a new result does not rebuild the rest of the sheet.
  items.push_back(make<IpAddressView>());
  if (v.adLoaded) {
    items.push_back(gap(12));
    items.push_back(clipRRect(BorderRadius::circular(home_style::mapRadius),
                              box({.height = 300, .color = sheetStyle(dark).placeholder})));
  }
  // The inset the system reserves at the bottom comes on top of the 16 of spacing, so the last
  // card clears it: an inset of 34 gives 50.
  const double bottom = context.media().padding.bottom + 16;
  // With shrinkWrap the sheet is only as tall as its content; once that exceeds the height limit
  // set by the opener, it scrolls. Only the top corners are rounded, as the lower edge meets the
  // screen's.
  return box({.decoration = BoxDecoration{.color = sheetStyle(dark).surface,
                                          .borderRadius = BorderRadius{24, 24, 0, 0}}},
             scrollView(padding(EdgeInsets{20, 0, 20, bottom},
                                column(std::move(items), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                          .mainAxisSize = MainAxisSize::min})),
                        {.shrinkWrap = true}));
}

}  // namespace

// Ignores case but does not trim: "de" gives the German flag, while " DE", an empty code or an
// unknown one gives the globe. The table check must come before key[0] and key[1] are read, since
// it is what proves that there are two letters.
std::string countryEmoji(const std::string& code) {
  const std::string key = ascii::toUpper(code);
  if (!flagCodes().contains(key)) return "🌍";
  // "UK" is accepted as a country code, but the flag sequence is defined for GB, so the letters
  // are swapped here.
  if (key == "UK") return regionalIndicators('G', 'B');
  return regionalIndicators(key[0], key[1]);
}

// Uses the first two characters and does not consult the table: "deu" gives the pair for DE, while
// "D" and "1A" give an empty string, which the caller takes as no flag. The size test comes first
// so that code[0] and code[1] exist.
std::string countryFlagOf(const std::string& code) {
  if (code.size() < 2 || !asciiLetter(code[0]) || !asciiLetter(code[1])) return "";
  const std::string key = ascii::toUpper(code.substr(0, 2));
  return regionalIndicators(key[0], key[1]);
}

// The unit is appended as it comes, so any space before it must be part of msText: 42 with "ms"
// gives "42ms", and no measurement gives "--ms".
std::string latencyText(std::optional<int> latency, const std::string& msText) {
  return (latency ? std::to_string(*latency) : std::string("--")) + msText;
}

std::string loadText(double load) {
  // NaN is caught before the clamp, which would pass it through, and converting NaN to int is
  // undefined. Loads outside 0 to 1 are held at the ends, so 1.7 reads "100%".
  const double clamped = std::isnan(load) ? 0.0 : std::clamp(load, 0.0, 1.0);
  // Cuts off rather than rounds, so 0.999 reads "99%" and only a full server reads "100%". The
  // tiny addition offsets binary fractions: 0.29 * 100 comes out just under 29 and would otherwise
  // show as "28%".
  return std::to_string(static_cast<int>(std::trunc(clamped * 100.0 + 1e-9))) + "%";
}

// Reads the providers without watching them and returns without waiting for the sheet to close. Of
// the ad, only its loaded flag is used.
void showServerDetailsBottomSheet(BuildContext& context, const VpnServer& node, ServerDetailsAd ad) {
  state::ProviderContainer& container = ProviderScope::containerOf(context);
  const AppLocalizations l10n = AppLocalizations::of(context);
  SheetValues values;
  values.node = node;
  std::optional<int> latency;
  // A server with no entry leaves the latency empty, which becomes "--" in the text; the contains
  // test also keeps at() from throwing.
  if (const auto& map = container.read(serverLatencyProvider); map.contains(node.id)) latency = map.at(node.id);
  values.latency = latencyText(latency, l10n.translate("ms"));
  const auto state = container.read(vpnStateProvider);
  const auto current = container.read(currentServerProvider);
  // Connected means that the tunnel is up and that its current server is this one; a tunnel to
  // another server leaves the badge out. hasValue is tested before the value is dereferenced, and
  // a state carrying an error counts as not connected.
  values.connected = state.hasValue() && !state.hasError() && *state.valueOrNull() == VpnState::connected && current &&
                     current->id == node.id;
  values.dark = Theme::of(context).brightness == Brightness::dark;
  values.adLoaded = ad.loaded;
  // The values are captured by copy because the builder runs after this function has returned. The
  // sheet's own background is transparent so that the content's rounded top corners show.
  async::unawaited(showModalBottomSheet(
                       context, [values](BuildContext& sheetContext) { return sheetContent(sheetContext, values); },
                       {.backgroundColor = kTransparent, .maxHeightFraction = 0.9}),
                   "the server details sheet");
}

ViewPtr IpAddressView::build(BuildContext&) const {
  // The card makes its entrance once; the lookup's states rebuild only what is inside it.
  return entrance(consumer([](BuildContext& context, state::ConsumerRef& ref) -> ViewPtr {
    const AppLocalizations l10n = AppLocalizations::of(context);
    const bool dark = Theme::of(context).brightness == Brightness::dark;
    // Watching ties this consumer to the lookup: each change of its state runs the closure again
    // and picks one of the three contents below.
    const auto ip = ref.watch(ipAddressProvider);
    // The retry tap comes after this build has ended, so its handler keeps the container rather
    // than the ref passed to the build.
    state::ProviderContainer* container = &ref.container();
    ViewPtr content;
    // The error is tested first, so a failed lookup shows the failure row even if a value is
    // present. Invalidating the provider on "Try again" discards the failed result, and the watch
    // above brings in the new one.
    if (ip.hasError()) {
      content = column({row({icon(icons::errorOutline, {.size = 20, .color = home_style::snackRed}), gap(8),
                             expanded(ui::text(l10n.translate("failed_to_load_ip"),
                                           TextStyle{.color = home_style::snackRed, .fontSize = home_style::detailSize}))}),
                        textButton(l10n.translate("try_again"), {.onPressed = [container] { container->invalidate(ipAddressProvider); }})},
                       {.crossAxisAlignment = CrossAxisAlignment::start, .mainAxisSize = MainAxisSize::min});
    } else if (const IpAddressInfo* info = !ip.isLoading() && ip.valueOrNull() ? &*ip.valueOrNull() : nullptr) {
      BuildContext* ctx = &context;
      // Copied because the tap handler outlives this build and must not rely on the info pointer.
      const std::string address = info->ip;
      ViewPtr copy = semantics(
          {.label = l10n.translate("copy"), .button = true},
          // The whole icon answers a tap, not only its strokes.
          gestureDetector({.onTap =
                               [ctx, address] {
                                 setClipboardText(address);
                                 // Without a messenger above this view the address is still
                                 // copied; only the confirmation is left out.
                                 if (MessengerState* messenger = MessengerState::maybeOf(*ctx)) {
                                   messenger->showSnackBar({.text = AppLocalizations::of(*ctx).translate("ip_address_copied"),
                                                            .duration = std::chrono::seconds(1),
                                                            .backgroundColor = kSnackBlue});
                                 }
                               },
                           .behavior = HitTestBehavior::opaque},
                          icon(icons::contentCopy, {.size = 18, .color = grey(dark)})));
      std::vector<ViewPtr> rows{infoRow(icons::language, kSnackBlue, info->ip, dark, copy)};
      // A missing field and an empty one are treated alike, so neither leaves a blank row or a
      // stray comma.
      const bool hasCity = info->city && !info->city->empty();
      const bool hasCountry = info->country && !info->country->empty();
      if (hasCity || hasCountry) {
        std::string place = hasCity ? *info->city : "";
        // The comma is added only after a city: "Berlin" and "Germany" give "Berlin, Germany", a
        // country alone gives "Germany".
        if (hasCountry) place += (place.empty() ? "" : ", ") + *info->country;
        ViewPtr flag;
        // The flag stays null when the code is missing or does not start with two letters, and
        // infoRow then drops the gap too.
        if (info->countryCode && !info->countryCode->empty()) {
          if (const std::string f = countryFlagOf(*info->countryCode); !f.empty()) flag = ui::text(f, TextStyle{.fontSize = home_style::ipFlagSize});
        }
        rows.push_back(divider(1, 0, 0, ink(dark).withOpacity(0.08)));
        rows.push_back(infoRow(icons::locationOn, kSnackGreen, place, dark, flag));
      }
      if (info->isp && !info->isp->empty()) {
        rows.push_back(divider(1, 0, 0, ink(dark).withOpacity(0.08)));
        rows.push_back(infoRow(icons::business, home_style::ispViolet, *info->isp, dark));
      }
      content = column(std::move(rows), {.mainAxisSize = MainAxisSize::min});
    } else {
      // Reached while loading, including a reload that still holds an earlier value, and when the
      // lookup has neither error nor value.
      content = center(spinner({.size = 24}));
    }
    // The same frame encloses all three contents, so only the inside changes between states.
    return card(content, dark);
  }), kIpCardEntrance);
}

}  // namespace selvane::app
