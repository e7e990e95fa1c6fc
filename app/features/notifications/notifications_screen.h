#pragma once

#include <memory>
#include <string>

#include "toolkit/ui/core/view.h"

namespace selvane::app {

// The notification inbox: one card per entry, kept current by the inbox
// service's snapshots, with pull-to-refresh and a refresh button, a detail
// sheet that marks an entry read, deleting one entry or (after a
// confirmation) all of them, and an empty state. Titles, bodies and data are
// plain text: nothing in them is read as markup or opens a link.
class AdminNotificationsScreen final : public ui::StatefulView {
 public:
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "AdminNotificationsScreen"; }
};

}  // namespace selvane::app
