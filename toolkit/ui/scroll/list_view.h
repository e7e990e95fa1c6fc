#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "toolkit/ui/core/view.h"
#include "toolkit/ui/scroll/scroll_view.h"

namespace selvane::ui {

using IndexedViewBuilder = std::function<ViewPtr(BuildContext&, int index)>;

struct ListViewOptions {
  ScrollAxis axis = ScrollAxis::vertical;
  ScrollController* controller = nullptr;
  // `always` keeps the list draggable when its rows fit (pull-to-refresh).
  ScrollPhysics physics = ScrollPhysics::clamping;
  EdgeInsets padding;
  // As long as its rows (up to the room offered) instead of filling the box;
  // every row is built then.
  bool shrinkWrap = false;
  // Every row this long along the axis: the list places rows without
  // measuring the ones out of sight.
  std::optional<double> itemExtent;
  // Rows are built this far beyond each edge of the viewport.
  double cacheExtent = 250;
  // The length assumed for rows not yet measured.
  double estimatedItemExtent = 48;
  std::optional<bool> scrollbar;
};

// A scrolling list that builds only the rows in (and near) view, and drops
// the rows that scroll away.
ViewPtr listView(int itemCount, IndexedViewBuilder itemBuilder, ListViewOptions options = {});
// Rows with a separator view between each two.
ViewPtr listViewSeparated(int itemCount, IndexedViewBuilder itemBuilder, IndexedViewBuilder separatorBuilder,
                          ListViewOptions options = {});
// A list of ready views (still laid out lazily).
ViewPtr listViewOf(std::vector<ViewPtr> children, ListViewOptions options = {});

}  // namespace selvane::ui
