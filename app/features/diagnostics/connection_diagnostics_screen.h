#pragma once

#include <memory>
#include <string>

#include "toolkit/ui/core/view.h"

namespace selvane::app {

// The adaptive tunnel's stored connection records as one plain-text report a
// user can read, select and copy for support. It only reads the records: a
// refresh reads them again, nothing here changes them. Its texts are the
// same in every language.
class ConnectionDiagnosticsScreen final : public ui::StatefulView {
 public:
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "ConnectionDiagnosticsScreen"; }
};

}  // namespace selvane::app
