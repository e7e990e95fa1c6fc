#pragma once

// The connection statistics card the home tab shows while connected: the
// time of the connection and the download and upload speeds.

#include <memory>
#include <string>

#include "toolkit/ui/core/view.h"

namespace selvane::app {

class ConnectionStatsSection final : public ui::StatefulView {
 public:
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "ConnectionStatsSection"; }
};

}  // namespace selvane::app
