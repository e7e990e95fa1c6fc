#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/shared/components/shell_actions.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

class AppLocalizations;

// The frame around the app's three pages: 0 home, 1 servers (nodes),
// 2 settings. A phone layout with a floating tab bar below 1000 logical
// pixels of width (and on phones), a desktop layout with a title bar and an
// icon rail above; the drawer, the back rule with its exit hint, keyboard
// shortcuts on the desktop, and the review prompt.
class MainShell final : public ui::StatefulView {
 public:
  explicit MainShell(int index = 0) : initialIndex(index) {}
  // The page shown first (held in 0..2).
  int initialIndex;

  static constexpr int kPageCount = 3;
  static constexpr int kSettingsIndex = 2;
  // Two back presses at most this far apart on the home page leave the app.
  static constexpr auto kExitWindow = std::chrono::seconds(2);

  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "MainShell"; }

  // How many shells have drawn their first frame in this process.
  static int shownCount();
};

// Whether the shell takes its desktop layout for this window and platform.
bool usesDesktopLayout(QSizeF windowSize, ui::TargetPlatform platform);

// "Ctrl+K · Select Node" ("⌘K" on macOS): the title bar's hint.
std::string desktopShortcutHint(const AppLocalizations& l10n, ui::TargetPlatform platform);

}  // namespace selvane::app
