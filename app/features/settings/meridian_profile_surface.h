#pragma once

// The settings page in the app's look. The settings screen hands it the
// account facts, a few prepared texts, an optional banner, the phone
// header's actions and one callback per navigation or account action; the
// surface reads the settings it shows from the shared providers, switches
// auto-connect, the kill switch and the theme variant itself, and confirms
// each change with a short toast.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/ui/core/view.h"

namespace selvane::app {

struct ProfileCallbacks {
  std::function<void()> onProtocol, onTheme, onLanguage, onDiagnostics, onNotifications, onAccount, onSignOut,
      onSupport, onPrivacy, onTerms, onAbout, onOpenNodes;
};

class MeridianProfileSurface final : public ui::StatefulView {
 public:
  static constexpr std::chrono::milliseconds kToastTime{2200};

  bool desktop = false;
  bool signedIn = false;
  std::string displayName;
  std::string email;
  bool emailVerified = false;
  std::string diagnosticsNote;
  std::optional<std::string> versionLabel;
  ui::ViewPtr banner;
  std::vector<ui::ViewPtr> shellActions;
  ProfileCallbacks callbacks;

  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "MeridianProfileSurface"; }
};

// The monogram's letter: the first character of the name (else of the
// e-mail) in capitals; "–" when both are empty.
std::string profileInitialOf(const std::string& name, const std::string& email);

// The fixed names of the four theme variants, the same in every language.
std::string variantDisplayName(int variantIndex);

}  // namespace selvane::app
