#pragma once

#include <optional>

#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::ui {

class AnimationController;
class ScaffoldState;

// A handle to a page frame, for code that opens its drawer from outside.
class ScaffoldKey {
 public:
  ScaffoldKey() = default;
  ScaffoldKey(const ScaffoldKey&) = delete;
  ScaffoldKey& operator=(const ScaffoldKey&) = delete;
  ScaffoldState* currentState() const { return state_; }

 private:
  friend class ScaffoldState;
  ScaffoldState* state_ = nullptr;
};

struct ScaffoldOptions {
  ViewPtr appBar;
  ViewPtr body;
  // Under the body (a tab bar).
  ViewPtr bottomBar;
  ViewPtr floatingActionButton;
  // A side panel that slides in from the left over a barrier.
  ViewPtr drawer;
  std::optional<Color> backgroundColor;
  // The body reaches under the bottom bar (which then floats over it); the
  // body's bottom inset (media padding) then counts the bar's height, so the
  // pages keep their controls clear of it without knowing the bar.
  bool extendBody = false;
  ScaffoldKey* key = nullptr;
};

// The frame of a page: app bar, body, bottom bar, action button and drawer.
ViewPtr scaffold(ScaffoldOptions options);

class ScaffoldState final : public State<class ScaffoldView> {
 public:
  ScaffoldState();
  ~ScaffoldState() override;
  static ScaffoldState* maybeOf(BuildContext& context);

  bool hasDrawer() const;
  bool isDrawerOpen() const { return open_; }
  // Opening adds an entry to the route, so popping the route closes the
  // drawer first (and the back key does).
  void openDrawer();
  void closeDrawer();

  void initState() override;
  void didUpdateView(const ScaffoldView& old) override;
  void dispose() override;
  ViewPtr build(BuildContext& context) override;

 private:
  void settleDrawer(bool open);
  std::unique_ptr<AnimationController> drawer_;
  bool open_ = false;
  int historyEntry_ = 0;
  double drawerWidth_ = 304;
  double floatingBarHeight_ = 0;  // the bottom bar over an extended body, as last laid out
};

class ScaffoldView final : public StatefulView {
 public:
  ScaffoldOptions options;
  std::unique_ptr<StateBase> createState() const override { return std::make_unique<ScaffoldState>(); }
};

struct DrawerOptions {
  std::optional<Color> backgroundColor;
  std::optional<double> width;
};
// The drawer's panel: full height, rounded on its open side.
ViewPtr drawerPanel(ViewPtr child, DrawerOptions options = {});

}  // namespace selvane::ui
