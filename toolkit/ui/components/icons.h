/*
 * Names the glyphs of the icon font and declares the views that draw them. An IconData constant
 * goes to icon(), which builds a view with the size and colour of its IconOptions; iconNamed()
 * finds the same constants from a string at run time. Where no colour is given, icon() takes that
 * of an enclosing IconColorScope, and failing that the theme's. A new icon needs a constant here
 * and an entry in the table in icon.cpp, since allIcons() and iconNamed() read only that table.
 */
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::ui {

// One glyph of the icon font (Material Icons, from Debian's
// fonts-material-design-icons-iconfont), by code point: names are ours and
// never go through the font's ligatures.
struct IconData {
  // Zero in a default IconData, which serves as a placeholder until a real icon is assigned, as in
  // the view and render classes of icon.cpp.
  char32_t codePoint = 0;
  // A plain pointer, so copies are cheap and share the text. The string must outlive every copy;
  // the constants below use literals, which last for the whole program.
  const char* name = "";
  // The name takes no part: two entries with one code point count as the same icon, so a view
  // handed one in place of the other sees no need to repaint.
  constexpr bool operator==(const IconData& o) const { return codePoint == o.codePoint; }
};

// The named icons the app draws. Every name is checked against the font by
// the tests.
namespace icons {
// As inline constexpr, this is one object shared by all the sources that include the header.
// Identifiers are in camel case while the strings use lower case and underscores, and lookups by
// name go by the string.
inline constexpr IconData home{0xe88a, "home"};
inline constexpr IconData dns{0xe875, "dns"};
inline constexpr IconData settings{0xe8b8, "settings"};
inline constexpr IconData share{0xe80d, "share"};
inline constexpr IconData star{0xe838, "star"};
// The three star glyphs are not numbered in the order listed: the full star is 0xe838, the half
// 0xe839 and the border 0xe83a. Pick them by name, for instance in a rating row, and not by adding
// to a code point.
inline constexpr IconData starBorder{0xe83a, "star_border"};
inline constexpr IconData starHalf{0xe839, "star_half"};
inline constexpr IconData info{0xe88e, "info"};
inline constexpr IconData infoOutline{0xe88f, "info_outline"};
inline constexpr IconData shield{0xe9e0, "shield"};
inline constexpr IconData code{0xe86f, "code"};
inline constexpr IconData security{0xe32a, "security"};
// The underscore is there because public is a C++ keyword. The string has none, so the lookup is
// iconNamed("public").
inline constexpr IconData public_{0xe80b, "public"};
inline constexpr IconData language{0xe894, "language"};
inline constexpr IconData privacyTip{0xf0dc, "privacy_tip"};
inline constexpr IconData gavel{0xe90e, "gavel"};
inline constexpr IconData support{0xef73, "support"};
inline constexpr IconData supportAgent{0xf0e2, "support_agent"};
inline constexpr IconData computer{0xe30a, "computer"};
inline constexpr IconData speed{0xe9e4, "speed"};
inline constexpr IconData analytics{0xef3e, "analytics"};
inline constexpr IconData people{0xe7fb, "people"};
inline constexpr IconData person{0xe7fd, "person"};
inline constexpr IconData personOutline{0xe7ff, "person_outline"};
inline constexpr IconData timer{0xe425, "timer"};
inline constexpr IconData download{0xf090, "download"};
inline constexpr IconData upload{0xf09b, "upload"};
inline constexpr IconData contentCopy{0xe14d, "content_copy"};
inline constexpr IconData locationOn{0xe0c8, "location_on"};
inline constexpr IconData business{0xe0af, "business"};
// The lowest code point in the list, and the first of Unicode's private use area, 0xe000 to
// 0xf8ff. Characters there have no standard meaning, so the number stands for this icon only when
// it is drawn in the icon font.
inline constexpr IconData error{0xe000, "error"};
inline constexpr IconData errorOutline{0xe001, "error_outline"};
inline constexpr IconData refresh{0xe5d5, "refresh"};
inline constexpr IconData close{0xe5cd, "close"};
inline constexpr IconData cancel{0xe5c9, "cancel"};
inline constexpr IconData arrowBack{0xe5c4, "arrow_back"};
inline constexpr IconData arrowBackIos{0xe5e0, "arrow_back_ios"};
inline constexpr IconData arrowForward{0xe5c8, "arrow_forward"};
inline constexpr IconData arrowForwardIos{0xe5e1, "arrow_forward_ios"};
inline constexpr IconData arrowUpward{0xe5d8, "arrow_upward"};
inline constexpr IconData arrowDownward{0xe5db, "arrow_downward"};
inline constexpr IconData menu{0xe5d2, "menu"};
inline constexpr IconData check{0xe5ca, "check"};
inline constexpr IconData checkCircle{0xe86c, "check_circle"};
inline constexpr IconData checkCircleOutline{0xe92d, "check_circle_outline"};
inline constexpr IconData mail{0xe158, "mail"};
inline constexpr IconData email{0xe0be, "email"};
inline constexpr IconData lock{0xe897, "lock"};
inline constexpr IconData lockOutline{0xe899, "lock_outline"};
inline constexpr IconData visibility{0xe8f4, "visibility"};
inline constexpr IconData visibilityOff{0xe8f5, "visibility_off"};
// Another keyword, so the identifier ends in an underscore and the string is plain "delete". The
// variants after it need no such change.
inline constexpr IconData delete_{0xe872, "delete"};
inline constexpr IconData deleteForever{0xe92b, "delete_forever"};
inline constexpr IconData deleteOutline{0xe92e, "delete_outline"};
inline constexpr IconData deleteSweep{0xe16c, "delete_sweep"};
inline constexpr IconData notifications{0xe7f4, "notifications"};
inline constexpr IconData notificationsNone{0xe7f5, "notifications_none"};
inline constexpr IconData notificationsActive{0xe7f7, "notifications_active"};
inline constexpr IconData exitToApp{0xe879, "exit_to_app"};
inline constexpr IconData logout{0xe9ba, "logout"};
inline constexpr IconData login{0xea77, "login"};
inline constexpr IconData vpnLock{0xe62f, "vpn_lock"};
inline constexpr IconData vpnKey{0xe0da, "vpn_key"};
inline constexpr IconData darkMode{0xe51c, "dark_mode"};
inline constexpr IconData lightMode{0xe518, "light_mode"};
// The digit is set off in the string, so the lookup name is "brightness_6".
inline constexpr IconData brightness6{0xe3ab, "brightness_6"};
inline constexpr IconData palette{0xe40a, "palette"};
inline constexpr IconData bugReport{0xe868, "bug_report"};
inline constexpr IconData feedback{0xe87f, "feedback"};
inline constexpr IconData help{0xe887, "help"};
inline constexpr IconData helpOutline{0xe8fd, "help_outline"};
inline constexpr IconData search{0xe8b6, "search"};
// Has a code point of its own, 0xe14c, and so does not compare equal to close, which is 0xe5cd.
inline constexpr IconData clear{0xe14c, "clear"};
inline constexpr IconData expandMore{0xe5cf, "expand_more"};
inline constexpr IconData expandLess{0xe5ce, "expand_less"};
inline constexpr IconData chevronLeft{0xe5cb, "chevron_left"};
inline constexpr IconData chevronRight{0xe5cc, "chevron_right"};
inline constexpr IconData wifi{0xe63e, "wifi"};
inline constexpr IconData wifiOff{0xe648, "wifi_off"};
inline constexpr IconData signalCellularAlt{0xe202, "signal_cellular_alt"};
inline constexpr IconData moreVert{0xe5d4, "more_vert"};
inline constexpr IconData moreHoriz{0xe5d3, "more_horiz"};
inline constexpr IconData add{0xe145, "add"};
// Shares its name with remove() of the C library. The using directive in icon.cpp makes these
// names visible as if they were in selvane::ui, which is searched before the global namespace, so
// the icon is found there.
inline constexpr IconData remove{0xe15b, "remove"};
inline constexpr IconData edit{0xe3c9, "edit"};
inline constexpr IconData warning{0xe002, "warning"};
inline constexpr IconData warningAmber{0xf083, "warning_amber"};
inline constexpr IconData chat{0xe0b7, "chat"};
inline constexpr IconData phone{0xe0cd, "phone"};
inline constexpr IconData done{0xe876, "done"};
inline constexpr IconData doneAll{0xe877, "done_all"};
inline constexpr IconData campaign{0xef49, "campaign"};
inline constexpr IconData systemUpdate{0xe62a, "system_update"};
inline constexpr IconData openInNew{0xe89e, "open_in_new"};
inline constexpr IconData rateReview{0xe560, "rate_review"};
inline constexpr IconData thumbUp{0xe8dc, "thumb_up"};
inline constexpr IconData favorite{0xe87d, "favorite"};
inline constexpr IconData favoriteBorder{0xe87e, "favorite_border"};
inline constexpr IconData sync{0xe627, "sync"};
// For radio buttons the checked glyph has the higher code point (0xe837 against 0xe836), for the
// check boxes below the lower one (0xe834 against 0xe835), so no common offset leads from one
// state to the other.
inline constexpr IconData radioButtonChecked{0xe837, "radio_button_checked"};
inline constexpr IconData radioButtonUnchecked{0xe836, "radio_button_unchecked"};
inline constexpr IconData checkBox{0xe834, "check_box"};
inline constexpr IconData checkBoxOutlineBlank{0xe835, "check_box_outline_blank"};
inline constexpr IconData indeterminateCheckBox{0xe909, "indeterminate_check_box"};
// By code point the order is down, left, right, up (0xe313 to 0xe316), which differs from the
// order here; a direction cannot be used as an index.
inline constexpr IconData keyboardArrowDown{0xe313, "keyboard_arrow_down"};
inline constexpr IconData keyboardArrowUp{0xe316, "keyboard_arrow_up"};
inline constexpr IconData keyboardArrowLeft{0xe314, "keyboard_arrow_left"};
inline constexpr IconData keyboardArrowRight{0xe315, "keyboard_arrow_right"};
inline constexpr IconData powerSettingsNew{0xe8ac, "power_settings_new"};
inline constexpr IconData bolt{0xea0b, "bolt"};
inline constexpr IconData flag{0xe153, "flag"};
inline constexpr IconData place{0xe55f, "place"};
inline constexpr IconData map{0xe55b, "map"};
inline constexpr IconData layers{0xe53b, "layers"};
inline constexpr IconData history{0xe889, "history"};
inline constexpr IconData schedule{0xe8b5, "schedule"};
inline constexpr IconData accessTime{0xe192, "access_time"};
inline constexpr IconData today{0xe8df, "today"};
inline constexpr IconData event{0xe878, "event"};
// The view layer has a function of this name in the enclosing namespace, so code that opens the
// icons namespace must still write icons::translate, or the name is ambiguous.
inline constexpr IconData translate{0xe8e2, "translate"};
inline constexpr IconData tune{0xe429, "tune"};
inline constexpr IconData filterList{0xe152, "filter_list"};
inline constexpr IconData sort{0xe164, "sort"};
inline constexpr IconData storage{0xe1db, "storage"};
inline constexpr IconData cloud{0xe2bd, "cloud"};
inline constexpr IconData cloudOff{0xe2c1, "cloud_off"};
inline constexpr IconData link{0xe157, "link"};
inline constexpr IconData linkOff{0xe16f, "link_off"};
inline constexpr IconData qrCode{0xef6b, "qr_code"};
inline constexpr IconData description{0xe873, "description"};
inline constexpr IconData article{0xef42, "article"};
inline constexpr IconData send{0xe163, "send"};
inline constexpr IconData update{0xe923, "update"};
inline constexpr IconData autorenew{0xe863, "autorenew"};
inline constexpr IconData block{0xe14b, "block"};
inline constexpr IconData verified{0xef76, "verified"};
inline constexpr IconData verifiedUser{0xe8e8, "verified_user"};
inline constexpr IconData adminPanelSettings{0xef3d, "admin_panel_settings"};
inline constexpr IconData accountCircle{0xe853, "account_circle"};
inline constexpr IconData manageAccounts{0xf02e, "manage_accounts"};
inline constexpr IconData key{0xe73c, "key"};
inline constexpr IconData fingerprint{0xe90d, "fingerprint"};
inline constexpr IconData router{0xe328, "router"};
inline constexpr IconData dashboard{0xe871, "dashboard"};
inline constexpr IconData apps{0xe5c3, "apps"};
inline constexpr IconData gridView{0xe9b0, "grid_view"};
inline constexpr IconData list{0xe896, "list"};
inline constexpr IconData viewList{0xe8ef, "view_list"};
inline constexpr IconData toggleOn{0xe9f6, "toggle_on"};
inline constexpr IconData toggleOff{0xe9f5, "toggle_off"};
inline constexpr IconData swapHoriz{0xe8d4, "swap_horiz"};
inline constexpr IconData swapVert{0xe8d5, "swap_vert"};
inline constexpr IconData northEast{0xf1e1, "north_east"};
inline constexpr IconData southWest{0xf1e5, "south_west"};
inline constexpr IconData trendingUp{0xe8e5, "trending_up"};
inline constexpr IconData trendingDown{0xe8e3, "trending_down"};
inline constexpr IconData networkCheck{0xe640, "network_check"};
inline constexpr IconData dataUsage{0xe1af, "data_usage"};
inline constexpr IconData batteryFull{0xe1a4, "battery_full"};
inline constexpr IconData smartphone{0xe32c, "smartphone"};
inline constexpr IconData laptop{0xe31e, "laptop"};
inline constexpr IconData desktopWindows{0xe30c, "desktop_windows"};
inline constexpr IconData tablet{0xe32f, "tablet"};
}  // namespace icons

// Every named icon, for lookups by name and for the tests.
std::span<const IconData> allIcons();
// The match is exact and case-sensitive. An unknown or empty name gives an empty optional, which
// the caller has to test before use.
std::optional<IconData> iconNamed(std::string_view name);

// The family name of the icon font (registered on first use); empty when the
// font file is missing.
const std::string& iconFontFamily();
// Where the icon font file lives.
const char* iconFontPath();

struct IconOptions {
  // Both the side of the square that the icon takes up in layout and the size at which the glyph
  // is drawn in it.
  double size = 24;
  // None: the icon colour of the theme in force (its on-surface colour).
  std::optional<Color> color;
  // Announced to assistive technology; none: the icon is decoration.
  std::string semanticLabel;
};
// An enclosing IconColorScope comes before the theme: the order is options.color, the scope, the
// theme's iconColor, then onSurfaceVariant. An icon that must keep its colour inside an app bar
// therefore has to name it.
ViewPtr icon(IconData data, IconOptions options = {});

// The colour icons and icon buttons take below it when they name none (app
// bars set their foreground colour).
class IconColorScope final : public Scope<IconColorScope> {
 public:
  // child belongs to the base class, so it cannot stand in the initialiser list and is assigned in
  // the body.
  IconColorScope(Color c, ViewPtr child_) : color(c) { child = std::move(child_); }
  Color color;
  // Only the colour counts. A rebuild that brings a new child but the same colour gives the icons
  // that read this scope no reason to update.
  bool shouldNotify(const IconColorScope& old) const override { return old.color != color; }
};
// Gives child and everything below it this default. It does not override an icon or icon button
// that names its own colour, nor the primary colour of a selected icon button.
ViewPtr iconColor(Color color, ViewPtr child);

}  // namespace selvane::ui
