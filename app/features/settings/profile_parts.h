#pragma once

// The parts of the settings surface: one snapshot of everything the page
// shows, taken once per build and handed to every part, so that no part
// reads shared state on its own.

#include <functional>
#include <optional>
#include <string>

#include "app/core/localization/app_language.h"
#include "app/core/localization/app_localizations.h"
#include "app/features/settings/meridian_profile_surface.h"
#include "app/shared/meridian/ui/meridian_tokens.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app::settings {

struct ProfileView {
  const meridian::MeridianTokens& tokens;
  AppLocalizations l10n;
  bool signedIn = false;
  std::string displayName;
  std::string email;
  bool emailVerified = false;
  std::string initial;
  std::size_t favoriteCount = 0;
  bool killSwitch = false;
  bool autoConnect = false;
  bool useUdp = true;
  ui::ThemeMode themeMode = ui::ThemeMode::system;
  const AppLanguage& language;
  std::optional<std::string> versionLabel;
  std::string diagnosticsNote;
  meridian::ThemeVariant variant;
  std::function<void(bool)> onKillSwitch;
  std::function<void(bool)> onAutoConnect;
  std::function<void(meridian::ThemeVariant)> onVariant;
  ProfileCallbacks callbacks;

  std::string themeText() const;
  std::string protocolNote() const;
};

// The setting groups, in page order.
ui::ViewPtr profileSections(const ProfileView& view, bool phone);
ui::ViewPtr pageHead(const ProfileView& view, bool wide);
ui::ViewPtr identityCard(const ProfileView& view, bool compact);
ui::ViewPtr finePrint(const ProfileView& view);
ui::ViewPtr headerAvatar(const ProfileView& view);
ui::ViewPtr toastPill(const meridian::MeridianTokens& tokens, std::string message);

}  // namespace selvane::app::settings
