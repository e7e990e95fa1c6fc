#include <algorithm>
#include <cmath>

#include "app/shared/meridian/map/country_dots.h"
#include "app/shared/meridian/map/meridian_map.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app::meridian {

namespace {

constexpr int kLevelCount = 10;
// More travel than this makes a press a drag.
constexpr double kTapSlop = 4;
constexpr std::chrono::milliseconds kTapTimeout{500};
constexpr std::chrono::milliseconds kDoubleTapTimeout{320};
constexpr double kDoubleTapSlop = 24;
constexpr double kHitRadius = 15;
constexpr double kMinPinchSpan = 1;
constexpr double kMaxPinchSpan = 4000;
// Smaller gaps between a zoom and its target count as being there.
constexpr double kZoomEpsilon = 0.01;
// Sums of high-resolution wheel steps land this close to a whole notch.
constexpr double kNotchEpsilon = 1e-9;

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

long long wholeMilliseconds(std::chrono::microseconds span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

}  // namespace

// ---------------------------------------------------------------------------
// Zoom levels

void MeridianMapState::buildZoomLevels(double zoom) {
  if (!size_) return;
  const ZoomRange range = MapCamera::zoomRange(*size_);
  if (!(range.max - range.min > 0)) return;
  const double step = (range.max - range.min) / (kLevelCount - 1);
  const double anchor = std::clamp(range.min + std::round((zoom - range.min) / step) * step, range.min, range.max);
  if (levelAnchor_ && *levelAnchor_ == anchor && !levels_.empty()) return;
  levelAnchor_ = anchor;
  levels_.clear();
  for (int i = 0; i < kLevelCount; ++i) levels_.push_back(std::clamp(range.min + i * step, range.min, range.max));
}

int MeridianMapState::zoomLevelIndex(const MapCamera& camera) const {
  int best = 0;
  for (int i = 1; i < int(levels_.size()); ++i) {
    if (std::abs(levels_[i] - camera.zoom()) < std::abs(levels_[best] - camera.zoom())) best = i;
  }
  return best;
}

void MeridianMapState::stepZoom(int steps, QPointF focal) {
  if (!size_) return;
  const MapCamera cam = camera_ ? *camera_ : fit(*size_);
  buildZoomLevels(cam.zoom());
  if (levels_.empty()) return;
  const int target = std::clamp(zoomLevelIndex(cam) + steps, 0, int(levels_.size()) - 1);
  if (std::abs(levels_[target] - cam.zoom()) < kZoomEpsilon) return;
  zoomFrom_ = cam;
  zoomTo_ = levels_[target];
  zoomFocal_ = focal;
  zoomAnim_->forward(0.0);
}

void MeridianMapState::cancelFly() {
  if (flyAnim_->isAnimating()) flyAnim_->stop();
}

// ---------------------------------------------------------------------------
// Pointers

std::optional<QPointF> MeridianMapState::pointerAt(int id) const {
  for (const auto& [pointer, at] : pointers_) {
    if (pointer == id) return at;
  }
  return std::nullopt;
}

void MeridianMapState::onPointerDown(const ui::PointerEvent& event) {
  if (!size_) return;
  cancelFly();
  const QPointF at = event.localPosition;
  pointers_.emplace_back(event.pointer, at);
  if (pointers_.size() == 1) {
    dragCamera_ = camera_ ? *camera_ : fit(*size_);
    dragStart_ = at;
    downPos_ = at;
    downTime_ = event.timeStamp;
    moved_ = false;
    pinched_ = false;
  } else if (pointers_.size() == 2) {
    pinched_ = true;
    moved_ = true;
    const QPointF a = pointers_[0].second;
    const QPointF b = pointers_[1].second;
    pinchDist_ = std::clamp(distance(a, b), kMinPinchSpan, kMaxPinchSpan);
    pinchCamera_ = camera_ ? *camera_ : fit(*size_);
    pinchMid_ = (a + b) / 2;
  }
}

void MeridianMapState::onPointerMove(const ui::PointerEvent& event) {
  auto it = std::find_if(pointers_.begin(), pointers_.end(), [&](const auto& p) { return p.first == event.pointer; });
  if (it == pointers_.end()) return;
  it->second = event.localPosition;

  if (pointers_.size() == 1) {
    if (!dragCamera_) return;
    const QPointF delta = event.localPosition - dragStart_;
    if (!moved_ && std::hypot(delta.x(), delta.y()) > kTapSlop) moved_ = true;
    // Always from the drag's start camera, so the land stays under the finger.
    if (!delta.isNull()) setState([&] { camera_ = dragCamera_->panScreen(delta, edgeSlack_); });
    return;
  }

  if (!pinchCamera_ || !pinchDist_) return;
  const QPointF a = pointers_[0].second;
  const QPointF b = pointers_[1].second;
  const double d = distance(a, b);
  const QPointF mid = (a + b) / 2;
  MapCamera cam = *pinchCamera_;
  if (d > 1) {
    buildZoomLevels(cam.zoom());
    if (levels_.size() >= 2) {
      const double step = (levels_.back() - levels_.front()) / double(levels_.size() - 1);
      const int i0 = zoomLevelIndex(cam);
      const int k = step > 0 ? int(std::round(std::log2(d / *pinchDist_) / step)) : 0;
      const int i = std::clamp(i0 + k, 0, int(levels_.size()) - 1);
      if (i != i0) cam = cam.zoomAt(mid, levels_[i], edgeSlack_);
    }
  }
  if (mid != pinchMid_) cam = cam.panScreen(mid - pinchMid_, edgeSlack_);
  setState([&] { camera_ = cam; });
}

void MeridianMapState::onPointerUp(const ui::PointerEvent& event, bool cancelled) {
  auto it = std::find_if(pointers_.begin(), pointers_.end(), [&](const auto& p) { return p.first == event.pointer; });
  // A pointer that went down before the map had a size was never recorded.
  if (it == pointers_.end()) return;
  const QPointF pos = it->second;
  const bool wasOnly = pointers_.size() == 1;
  pointers_.erase(it);

  // A cancelled press (the window lost the pointer, a trackpad pinch ended)
  // is never a tap and leaves no tap behind.
  if (wasOnly && !moved_ && !pinched_ && !cancelled) tap(pos, event.timeStamp);

  if (pointers_.empty()) {
    dragCamera_.reset();
    pinchCamera_.reset();
    pinchDist_.reset();
    pinched_ = false;
    // The land was drawn coarse while the pointer was down.
    setState();
  } else if (pointers_.size() == 1) {
    // The remaining finger pans on from here and can no longer tap.
    dragCamera_ = camera_ ? camera_ : (size_ ? std::optional<MapCamera>(fit(*size_)) : std::nullopt);
    dragStart_ = pointers_.front().second;
    moved_ = true;
  }
}

void MeridianMapState::tap(QPointF pos, std::chrono::microseconds time) {
  const bool isShort = !downTime_ || wholeMilliseconds(time - *downTime_) < kTapTimeout.count();
  const bool isDouble = lastTapTime_ && lastTapPos_ &&
                        wholeMilliseconds(time - *lastTapTime_) < kDoubleTapTimeout.count() &&
                        distance(pos, *lastTapPos_) < kDoubleTapSlop;
  if (isDouble) {
    // Back to following the framing of self and exit.
    lastTapTime_.reset();
    lastTapPos_.reset();
    zoomAnim_->stop();
    zoomFrom_.reset();
    flyAnim_->stop();
    setState([&] {
      camera_.reset();
      edgeSlack_ = 0;
      hoverId_.reset();
    });
    return;
  }
  lastTapTime_ = time;
  lastTapPos_ = pos;
  if (!isShort) return;
  const std::optional<MapNode> pin = hitTest(downPos_.value_or(pos));
  if (!pin || !in().onPinTap) return;
  try {
    in().onPinTap(*pin);
  } catch (...) {
    // A pin that no longer matches the surface's nodes: the tap does nothing.
    reportUncaught("map pin tap", std::current_exception());
  }
}

// ---------------------------------------------------------------------------
// Hover and wheel

void MeridianMapState::onHover(const ui::PointerEvent& event) {
  const std::optional<MapNode> pin = hitTest(event.localPosition);
  std::optional<std::string> id;
  std::optional<int> country;
  if (pin) {
    id = pin->id;
  } else {
    country = hitCountry(event.localPosition);
  }
  if (id != hoverId_ || country != hoverCountry_) {
    setState([&] {
      hoverId_ = std::move(id);
      hoverCountry_ = country;
    });
  }
}

void MeridianMapState::onExit() {
  if (!hoverId_ && !hoverCountry_) return;
  setState([&] {
    hoverId_.reset();
    hoverCountry_.reset();
  });
}

void MeridianMapState::onScroll(const ui::PointerEvent& event) {
  if (event.phase != ui::PointerPhase::scroll || !size_) return;
  // A sideways scroll says nothing about zoom.
  if (event.scrollDelta.y() == 0 && event.scrollNotches.y() == 0) return;
  cancelFly();
  // An event that knows no notches counts as one.
  double notches = event.scrollNotches.y();
  if (notches == 0) notches = event.scrollDelta.y() > 0 ? 1 : -1;
  // Turning the other way drops what was gathered the first way.
  if ((notches > 0) != (wheelNotches_ > 0)) wheelNotches_ = 0;
  wheelNotches_ += notches;
  const double whole = std::trunc(wheelNotches_ + (wheelNotches_ > 0 ? kNotchEpsilon : -kNotchEpsilon));
  if (whole == 0) return;
  wheelNotches_ -= whole;
  // Turning away from the user (a negative delta) zooms in.
  stepZoom(-int(whole), event.localPosition);
}

// ---------------------------------------------------------------------------
// Hit tests, with the camera of the last build

std::optional<MapNode> MeridianMapState::hitTest(QPointF position) const {
  if (!lastCamera_ || !in().pins) return std::nullopt;
  const MapNode* best = nullptr;
  double bestDistance = kHitRadius;
  for (const MapNode& pin : *in().pins) {
    const double d = distance(lastCamera_->project(pin.lat, pin.lon), position);
    if (d < bestDistance) {
      best = &pin;
      bestDistance = d;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<int> MeridianMapState::hitCountry(QPointF position) const {
  if (!lastCamera_) return std::nullopt;
  std::optional<int> best;
  double bestDistance = kHitRadius;
  for (std::size_t i = 0; i < kCountryDotCount; ++i) {
    const auto where = countryDotPosition(i);
    if (!where) continue;
    const double d = distance(lastCamera_->project(where->lat, where->lon), position);
    if (d < bestDistance) {
      best = int(i);
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace selvane::app::meridian
