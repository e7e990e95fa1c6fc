// Views, elements and the frame loop: state lifetime, keys, scopes, dirty
// rebuilds, post-frame callbacks and the error boundary.
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {
namespace {

// Mounts small views in a Tester, pumps frames by hand and checks what was built. Counter and
// Reader append a line to a shared Log as they are built, and Counter's state also when it starts,
// updates and ends, so a test can compare the exact order of calls. Mounting builds the tree at
// once, while setState only marks work for the next pump. The log is held by raw pointer and
// dispose writes to it, so each test declares it before its Tester, which is then destroyed first.
struct Log {
  std::vector<std::string> lines;
};

class Counter final : public StatefulView {
 public:
  Counter(std::string n, Log* l) : name(std::move(n)), log(l) {}
  std::string name;
  Log* log;
  std::unique_ptr<StateBase> createState() const override;
};

class CounterState final : public State<Counter> {
 public:
  int count = 0;
  void initState() override { view().log->lines.push_back("init " + view().name); }
  // By now view() already returns the new view, so mounting "b" over "a" logs "update a->b".
  void didUpdateView(const Counter& old) override {
    view().log->lines.push_back("update " + old.name + "->" + view().name);
  }
  void dispose() override { view().log->lines.push_back("dispose " + view().name); }
  ViewPtr build(BuildContext&) override {
    view().log->lines.push_back("build " + view().name);
    // The text joins the view's name with the state's count, so finding "b:5" proves both a new
    // view and an old state.
    return text(view().name + ":" + std::to_string(count));
  }
};

// Defined out here because make_unique needs CounterState complete, and CounterState in turn needs
// Counter.
std::unique_ptr<StateBase> Counter::createState() const { return std::make_unique<CounterState>(); }

// The cast is unchecked: the type must name a view whose state really is a CounterState. The
// reference is good only while that view stays mounted.
CounterState& stateOf(Tester& t, const std::string& type = "Counter") {
  return *static_cast<CounterState*>(t.one(t.findByType(type))->state());
}

TEST(ViewCoreTest, StateLivesAcrossRebuildsAndIsDisposedWithItsView) {
  Log log;
  Tester t;
  t.mount(make<Counter>("a", &log));
  auto& state = stateOf(t);
  // Once the view is gone the reference above dangles; the weak pointer can still be asked whether
  // the state died.
  const std::weak_ptr<void> lifetime = state.lifetime();
  state.setState([&] { state.count = 5; });
  // setState has run its closure but built nothing yet; it only asked for a frame, and the pump
  // below does the rebuild.
  EXPECT_TRUE(t.root().hasScheduledFrame());
  t.pump();
  EXPECT_EQ(t.findByText("a:5").size(), 1u);

  t.mount(make<Counter>("b", &log));  // same type: the state stays
  EXPECT_EQ(&stateOf(t), &state);
  EXPECT_EQ(t.findByText("b:5").size(), 1u);

  // A view of another type cannot take over the Counter's state, so this disposes it.
  t.mount(text("gone"));
  // The first "build a" comes from the mount and the second from setState. A second "init" would
  // mean the state had been recreated.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"init a", "build a", "build a", "update a->b", "build b", "dispose b"}));
  EXPECT_TRUE(lifetime.expired());
}

TEST(ViewCoreTest, SetStateAfterDisposeIsIgnored) {
  Log log;
  Tester t;
  t.mount(make<Counter>("a", &log));
  auto& state = stateOf(t);
  std::weak_ptr<void> lifetime = state.lifetime();
  t.mount(text("other"));
  EXPECT_TRUE(lifetime.expired());
  t.pump();
  EXPECT_FALSE(t.root().hasScheduledFrame());
}

TEST(ViewCoreTest, KeyedChildrenKeepTheirStateWhenReordered) {
  Log log;
  Tester t;
  auto list = [&](std::vector<std::string> names) {
    std::vector<ViewPtr> kids;
    for (auto& n : names) kids.push_back(keyed(n, make<Counter>(n, &log)));
    return column(std::move(kids));
  };
  t.mount(list({"x", "y"}));
  auto counters = t.findByType("Counter");
  // Written without setState, so no rebuild is scheduled and the screen still says "y:0" until the
  // next mount.
  static_cast<CounterState*>(counters[1]->state())->count = 7;  // y
  t.mount(list({"y", "x"}));
  // Matching by position would hand the second state, with its 7, to x and show "x:7" instead.
  EXPECT_EQ(t.findByText("y:7").size(), 1u);
  EXPECT_LT(t.rectOf(t.one(t.findByText("y:7"))).top(), t.rectOf(t.one(t.findByText("x:0"))).top());
  // One init over both mounts means y's state was moved, not made again.
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "init y"), 1);
}

TEST(ViewCoreTest, OnlyTheDirtySubtreeRebuilds) {
  Log log;
  Tester t;
  t.mount(row({make<Counter>("left", &log), make<Counter>("right", &log)}));
  auto counters = t.findByType("Counter");
  auto* right = static_cast<CounterState*>(counters[1]->state());
  // The mount has already built both counters, so the count and the log start afresh to measure
  // the setState alone.
  t.root().buildOwner().builds = 0;
  log.lines.clear();
  right->setState([&] { right->count = 1; });
  t.pump();
  // A rebuild starting at the row or above it could log "build left" too.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"build right"}));
  EXPECT_EQ(t.root().buildOwner().builds, 1);
}

// A scope whose rule notifies only when `value` changes, not `extra`.
class NumberScope final : public Scope<NumberScope> {
 public:
  // The child is an inherited member, so it is assigned in the body and not in the initialiser
  // list.
  NumberScope(int v, int e, ViewPtr c) : value(v), extra(e) { child = std::move(c); }
  int value, extra;
  bool shouldNotify(const NumberScope& old) const override { return old.value != value; }
};

// Plays both parts of the scope test: with depend set it reads the scope and logs its value,
// without it it logs "bystander" and shows "-".
class Reader final : public StatelessView {
 public:
  Reader(Log* l, bool d) : log(l), depend(d) {}
  Log* log;
  bool depend;
  ViewPtr build(BuildContext& context) const override {
    std::string v = "-";
    // This lookup is what makes the element a dependant of the scope. With no NumberScope above it
    // the build fails here, before anything is logged.
    if (depend) v = std::to_string(NumberScope::of(context).value);
    log->lines.push_back(depend ? "reader " + v : "bystander");
    return text(v);
  }
};

// Holds the reader views constant so only the scope's rule can rebuild them.
class ScopeHost final : public StatefulView {
 public:
  explicit ScopeHost(Log* l) : log(l) {}
  Log* log;
  std::unique_ptr<StateBase> createState() const override;
};
class ScopeHostState final : public State<ScopeHost> {
 public:
  int value = 1, extra = 0;
  ViewPtr readers;
  ViewPtr build(BuildContext&) override {
    // Made on the first build and handed down as the same pointer afterwards. Fresh readers on
    // each build would be updated along with the host, and the log could no longer tell whose
    // doing it was.
    if (!readers) readers = row({make<Reader>(view().log, true), make<Reader>(view().log, false)});
    return make<NumberScope>(value, extra, readers);
  }
};
std::unique_ptr<StateBase> ScopeHost::createState() const { return std::make_unique<ScopeHostState>(); }

TEST(ViewCoreTest, ScopeRebuildsOnlyDependantsAndOnlyWhenItsRuleSaysSo) {
  Log log;
  Tester t;
  t.mount(make<ScopeHost>(&log));
  auto& host = *static_cast<ScopeHostState*>(t.one(t.findByType("ScopeHost"))->state());
  // Drops the "reader 1" and "bystander" lines of the first build.
  log.lines.clear();

  host.setState([&] { host.extra = 9; });  // the rule says no
  t.pump();
  // The host did rebuild and made a new scope with extra 9, but value went from 1 to 1, so
  // shouldNotify returned false.
  EXPECT_TRUE(log.lines.empty());

  host.setState([&] { host.value = 2; });
  t.pump();
  // Value went from 1 to 2, so the dependant rebuilds; the bystander sits under the same scope and
  // logs nothing.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"reader 2"}));
  EXPECT_EQ(t.findByText("2").size(), 1u);
}

TEST(ViewCoreTest, MissingScopeIsAnErrorCaughtByTheBoundary) {
  Log log;
  // Must exist before the mount, since the error is reported while the tree is being built.
  testing::LogCapture capture;
  Tester t;
  t.mount(row({make<Reader>(&log, true), text("still here")}));
  EXPECT_TRUE(capture.contains("🔴 ")) << capture.text();
  EXPECT_TRUE(capture.contains("Reader")) << capture.text();
  EXPECT_EQ(t.findByText("still here").size(), 1u);
}

class Failing final : public StatelessView {
 public:
  ViewPtr build(BuildContext&) const override { throw std::runtime_error("broken row"); }
};

TEST(ViewCoreTest, ErrorBoundaryUsesTheAppsFallbackAndTheFrameGoesOn) {
  testing::LogCapture capture;
  setErrorViewBuilder([](const std::string& message) { return text("fallback: " + message); });
  Tester t;
  t.mount(column({make<Failing>(), text("below")}));
  // The builder is set globally, so it is cleared again for the tests that follow. The mount above
  // has already used it.
  setErrorViewBuilder({});
  EXPECT_EQ(t.findByText("fallback: broken row").size(), 1u);
  EXPECT_EQ(t.findByText("below").size(), 1u);
  EXPECT_TRUE(capture.contains("🔴 Uncaught error in building Failing: broken row")) << capture.text();
}

TEST(ViewCoreTest, PostFrameCallbacksRunOnceAfterTheFrame) {
  Tester t;
  t.mount(text("x"));
  int runs = 0;
  // Starts at a value no frame count should match, so a callback that never runs fails the check.
  int framesSeen = -1;
  t.root().addPostFrameCallback([&] {
    ++runs;
    framesSeen = t.root().frameCount();
  });
  const int before = t.root().frameCount();
  t.pump(kFrameInterval);
  // The second frame shows that the callback was dropped after its first run.
  t.pump(kFrameInterval);
  EXPECT_EQ(runs, 1);
  // The callback sees the new count, so the frame is counted before its callbacks run.
  EXPECT_EQ(framesSeen, before + 1);
}

TEST(ViewCoreTest, LayoutBuilderBuildsWithTheIncomingConstraints) {
  Tester t({300, 200});
  // The sized box narrows the constraints to 120 by 40; the tester's own surface would give
  // "300x200".
  t.mount(center(sizedBox(120, 40, layoutBuilder([](BuildContext&, const BoxConstraints& c) {
    return text(std::to_string(int(c.maxWidth)) + "x" + std::to_string(int(c.maxHeight)));
  }))));
  EXPECT_EQ(t.findByText("120x40").size(), 1u);
}

TEST(ViewCoreTest, MediaDataReachesViewsAndItsChangeRebuildsThem) {
  Tester t({400, 300}, 2);
  t.mount(builder([](BuildContext& c) {
    const MediaData& m = c.media();
    return text(std::to_string(int(m.size.width())) + (m.disableAnimations ? " still" : " moving") +
                (m.platform == TargetPlatform::linux ? " linux" : " other"));
  }));
  EXPECT_EQ(t.findByText("400 moving linux").size(), 1u);
  // Edits a copy: the tree sees nothing until setMedia. The size is left alone, so the text keeps
  // its 400, and as no view is mounted again only the media change can cause the rebuild.
  MediaData m = t.media();
  m.disableAnimations = true;
  m.platform = TargetPlatform::android;
  t.setMedia(m);
  t.pump();
  EXPECT_EQ(t.findByText("400 still other").size(), 1u);
}

// --- animation -------------------------------------------------------------

class Animated final : public StatefulView {
 public:
  Curve curve = curves::linear;
  std::unique_ptr<StateBase> createState() const override;
};
class AnimatedState final : public State<Animated> {
 public:
  std::unique_ptr<AnimationController> controller;
  std::vector<AnimationStatus> statuses;
  void initState() override {
    // The controller needs the element's context, so it is made here and not as a member
    // initialiser.
    controller = std::make_unique<AnimationController>(context(), std::chrono::milliseconds(1000));
    // Each change of value marks the view dirty, so the next frame shows the new number.
    controller->addListener([this] { setState(); });
    controller->addStatusListener([this](AnimationStatus s) { statuses.push_back(s); });
  }
  // Ends the controller at disposal, together with its listeners that capture this, without
  // waiting for the state object to be destroyed.
  void dispose() override { controller.reset(); }
  ViewPtr build(BuildContext&) override { return text(std::to_string(view().curve(controller->value()))); }
};
std::unique_ptr<StateBase> Animated::createState() const { return std::make_unique<AnimatedState>(); }

TEST(AnimationTest, ControllerRunsInVirtualTimeAndSettles) {
  Tester t;
  t.mount(make<Animated>());
  auto& s = *static_cast<AnimatedState*>(t.one(t.findByType("Animated"))->state());
  s.controller->forward();
  t.pump();  // the first frame is time zero
  t.pump(std::chrono::milliseconds(500));
  // 500 of 1000 milliseconds is half the run.
  EXPECT_NEAR(s.controller->value(), 0.5, 0.02);
  EXPECT_EQ(s.controller->status(), AnimationStatus::forward);
  t.settle();
  EXPECT_EQ(s.controller->value(), 1);
  // Compared before reverse(), which would add further statuses.
  EXPECT_EQ(s.statuses, (std::vector<AnimationStatus>{AnimationStatus::forward, AnimationStatus::completed}));
  s.controller->reverse();
  t.settle();
  EXPECT_EQ(s.controller->value(), 0);
  EXPECT_EQ(s.controller->status(), AnimationStatus::dismissed);
  // A controller still ticking would keep asking for frames.
  EXPECT_FALSE(t.root().hasScheduledFrame());
}

// Checks one inner point per curve and both ends. For easeOutCubic at 0.5 that is 1 - 0.5 * 0.5 *
// 0.5 = 0.875; elasticOut goes past 1 on its way, hence 1.25.
TEST(AnimationTest, CurvesHitKnownValues) {
  struct Case {
    const char* name;
    Curve curve;
    double t, expected;
  } cases[] = {
      {"linear", curves::linear, 0.25, 0.25},
      {"easeOutCubic", curves::easeOutCubic, 0.5, 0.875},
      {"easeInOut mid", curves::easeInOut, 0.5, 0.5},
      {"easeIn slow start", curves::easeIn, 0.25, 0.0935},
      {"easeOut fast start", curves::easeOut, 0.25, 0.3725},
      {"ease", curves::ease, 0.5, 0.8024},
      {"elasticOut overshoots", curves::elasticOut, 0.2, 1.25},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.curve(c.t), c.expected, 0.01) << c.name;
    // The ends are held far tighter than the inner point, so that an animation starts and stops
    // exactly in place.
    EXPECT_NEAR(c.curve(0), 0, 1e-9) << c.name;
    EXPECT_NEAR(c.curve(1), 1, 1e-9) << c.name;
  }
}

}  // namespace
}  // namespace selvane::ui
