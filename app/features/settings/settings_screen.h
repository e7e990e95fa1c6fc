#pragma once

#include <memory>
#include <string>

#include "app/shared/components/shell_actions.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

// The settings page of the main shell. It draws nothing of its own: it hands
// the signed-in user's facts, the app's version, the diagnostics note and the
// banner to MeridianProfileSurface, and owns every action that leaves the
// page or has consequences: the other screens, the theme, language and
// protocol sheets, the account sheet, signing out and deleting the account.
class SettingsScreen final : public ui::StatefulView {
 public:
  explicit SettingsScreen(ShellActionsBuilder shellActionsBuilder = {})
      : shellActionsBuilder(std::move(shellActionsBuilder)) {}
  ShellActionsBuilder shellActionsBuilder;

  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "SettingsScreen"; }
};


// "2024-03-07": a calendar date written year-month-day, the fields as held,
// never moved to another time zone.
std::string memberSinceText(int year, int month, int day);

}  // namespace selvane::app
