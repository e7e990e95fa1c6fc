#pragma once

#include <optional>
#include <vector>

#include "toolkit/ui/core/geometry.h"
#include "toolkit/ui/core/view.h"

namespace selvane::ui {

enum class MainAxisAlignment { start, end, center, spaceBetween, spaceAround, spaceEvenly };
enum class CrossAxisAlignment { start, end, center, stretch };
enum class MainAxisSize { min, max };
enum class FlexFit { tight, loose };

struct FlexOptions {
  MainAxisAlignment mainAxisAlignment = MainAxisAlignment::start;
  CrossAxisAlignment crossAxisAlignment = CrossAxisAlignment::center;
  MainAxisSize mainAxisSize = MainAxisSize::max;
  // Space between two neighbouring children.
  double gap = 0;
};

ViewPtr row(std::vector<ViewPtr> children, FlexOptions options = {});
ViewPtr column(std::vector<ViewPtr> children, FlexOptions options = {});
// A child of a row or column that takes a share of the space left over.
ViewPtr flexible(ViewPtr child, int flex = 1, FlexFit fit = FlexFit::loose);
ViewPtr expanded(ViewPtr child, int flex = 1);
// Empty flexible space.
ViewPtr spacer(int flex = 1);
// Fixed space along the main axis of the row or column it sits in.
ViewPtr gap(double extent);

ViewPtr padding(EdgeInsets insets, ViewPtr child);
// Places the child at a fractional position; with a factor, the box is that
// multiple of the child's size, else as large as allowed.
ViewPtr align(Alignment alignment, ViewPtr child, std::optional<double> widthFactor = std::nullopt,
              std::optional<double> heightFactor = std::nullopt);
ViewPtr center(ViewPtr child);
ViewPtr sizedBox(std::optional<double> width, std::optional<double> height, ViewPtr child = nullptr);
ViewPtr constrainedBox(BoxConstraints constraints, ViewPtr child);
// At most `width` wide, centred where more room is offered.
ViewPtr maxWidthBox(double width, ViewPtr child);
ViewPtr aspectRatio(double ratio, ViewPtr child);

enum class StackFit { loose, expand };
ViewPtr stack(std::vector<ViewPtr> children, Alignment alignment = alignments::topLeft, StackFit fit = StackFit::loose);
struct Position {
  std::optional<double> left, top, right, bottom, width, height;
};
ViewPtr positioned(Position position, ViewPtr child);
ViewPtr positionedFill(ViewPtr child);
// Moves the child by a fraction of its own size (paint and hit test).
ViewPtr fractionalTranslation(QPointF fraction, ViewPtr child);

struct WrapOptions {
  double spacing = 0;     // between children of a run
  double runSpacing = 0;  // between runs
};
ViewPtr wrap(std::vector<ViewPtr> children, WrapOptions options = {});

enum class BoxFit { contain, cover, fill, scaleDown };
ViewPtr fitted(ViewPtr child, BoxFit fit = BoxFit::contain, Alignment alignment = alignments::center);

ViewPtr clipRect(ViewPtr child);
ViewPtr clipRRect(BorderRadius radius, ViewPtr child);
ViewPtr clipOval(ViewPtr child);
// Lays the child out but neither paints it nor lets it be hit.
ViewPtr offstage(bool hidden, ViewPtr child);

}  // namespace selvane::ui
