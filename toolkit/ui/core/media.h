/*
 * Holds facts about the screen and platform in a value that a scope view carries down the tree,
 * and lets the scope notify only when that value has changed.
 */
#pragma once

#include <QSizeF>
#include <string>

#include "toolkit/ui/core/geometry.h"
#include "toolkit/ui/core/view.h"

namespace selvane::ui {

enum class TargetPlatform { android, iOS, fuchsia, linux, macOS, windows };
enum class Brightness { light, dark };

// Facts about the screen and the platform, passed down the tree.
struct MediaData {
  QSizeF size;
  double devicePixelRatio = 1;
  EdgeInsets padding;  // safe-area insets
  TargetPlatform platform = TargetPlatform::linux;
  Brightness platformBrightness = Brightness::light;
  bool disableAnimations = false;
  double textScaleFactor = 1;
  std::string locale = "en-US";

  // Compares every field, so a new one takes part in shouldNotify without further code.
  bool operator==(const MediaData&) const = default;
};

class MediaScope final : public Scope<MediaScope> {
 public:
  // child is set in the body because an inherited member cannot appear in the initialiser list.
  MediaScope(MediaData d, ViewPtr c) : data(std::move(d)) { child = std::move(c); }
  MediaData data;
  bool shouldNotify(const MediaScope& oldView) const override { return !(oldView.data == data); }
};

inline ViewPtr mediaScope(MediaData data, ViewPtr child) {
  return make<MediaScope>(std::move(data), std::move(child));
}

}  // namespace selvane::ui
