#pragma once

#include <QRectF>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/ui/core/view.h"

namespace selvane::ui {

class RenderBox;

// What a box says about itself to assistive technology and tests.
struct SemanticsData {
  std::string role;
  std::string label;
  std::string value;
  std::string hint;
  std::optional<bool> selected;
  std::optional<bool> toggled;
  std::optional<bool> checked;
  bool disabled = false;
  bool button = false;
  bool header = false;

  bool empty() const {
    return role.empty() && label.empty() && value.empty() && hint.empty() && !selected && !toggled && !checked &&
           !disabled && !button && !header;
  }
  bool operator==(const SemanticsData&) const = default;
};

struct SemanticsNode {
  SemanticsData data;
  QRectF rect;  // root coordinates
  std::vector<SemanticsNode> children;

  // Depth-first search by label.
  const SemanticsNode* findByLabel(const std::string& label) const;
};

// The tree of boxes that describe themselves; boxes without data pass their
// children up.
SemanticsNode buildSemantics(const RenderBox& root);

ViewPtr semantics(SemanticsData data, ViewPtr child);

}  // namespace selvane::ui
