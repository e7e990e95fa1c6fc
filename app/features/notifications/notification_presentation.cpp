/*
 * Turns the raw fields of an inbox entry into what the views show: an icon, a label, a relative
 * time and lines of data. The functions are independent and keep no state; the current time and
 * the translations are passed in, so equal arguments give equal results.
 */
#include "app/features/notifications/notification_presentation.h"

#include <chrono>

#include "app/core/localization/app_localizations.h"
#include "toolkit/core/text.h"

namespace selvane::app {

namespace {

// Glyphs the stock icon table does not name.
constexpr ui::IconData kLocalOffer{0xe54e, "local_offer"};
constexpr ui::IconData kBuild{0xe869, "build"};

// Replaces the first "%s" alone: "%sh ago" with 5 gives "5h ago". A translation without the mark
// comes back unchanged, without the number.
std::string withNumber(std::string text, long long number) {
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(number));
  return text;
}

}  // namespace

std::string notificationTypeLabel(const std::string& type) {
  return ascii::toUpper(type);
}

ui::IconData notificationIcon(const std::string& type) {
  const std::string lower = ascii::toLower(type);
  if (lower == "vpn") return ui::icons::vpnKey;
  if (lower == "security") return ui::icons::shield;
  if (lower == "update") return ui::icons::systemUpdate;
  if (lower == "promotion") return kLocalOffer;
  if (lower == "maintenance") return kBuild;
  return ui::icons::notifications;
}

std::string notificationTimeAgo(const platform::DateTime& createdAt, const platform::DateTime& now,
                                const AppLocalizations& l10n) {
  const auto elapsed = now.difference(createdAt);
  using std::chrono::duration_cast;
  // Casts drop the fraction: 47 h 59 min is 47 hours, and 47 / 24 gives 1 day.
  const long long days = duration_cast<std::chrono::hours>(elapsed).count() / 24;
  const long long hours = duration_cast<std::chrono::hours>(elapsed).count();
  const long long minutes = duration_cast<std::chrono::minutes>(elapsed).count();
  if (days >= 1) return withNumber(l10n.translate("days_ago"), days);
  if (hours >= 1) return withNumber(l10n.translate("hours_ago"), hours);
  if (minutes >= 1) return withNumber(l10n.translate("minutes_ago"), minutes);
  // Also reached for a future time, whose counts are zero or negative and fail the three tests
  // above.
  return l10n.translate("just_now");
}

std::string notificationDataLines(const AppNotification& entry) {
  if (!entry.data || !entry.data->is_object()) return {};
  std::string out;
  for (auto it = entry.data->begin(); it != entry.data->end(); ++it) {
    if (!out.empty()) out += '\n';
    out += it.key();
    out += ": ";
    // dump() would put quotes around a string, so strings are taken directly; a number or a nested
    // object becomes its JSON text.
    out += it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
  }
  return out;
}

}  // namespace selvane::app
