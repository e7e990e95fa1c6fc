// Routes: push and pop with results, replacement, clearing, the unknown-route
// fallback, the back key with pop guards and local history, and the checks
// code makes after a wait.
#include <gtest/gtest.h>

#include <Qt>

#include "toolkit/host/tester.h"
#include "toolkit/ui/core/app.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/navigation/scaffold.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {
namespace {

using std::chrono::milliseconds;

ViewPtr page(const std::string& label) { return center(text(label)); }

// Named pages "/", "/a", "/b"; anything else falls back to "not found".
struct Routes {
  NavigatorKey key;
  std::vector<std::string> generated;
  AppOptions options(std::string initial = "/") {
    AppOptions o;
    o.navigatorKey = &key;
    o.initialRoute = std::move(initial);
    o.onGenerateRoute = [this](const RouteSettings& s) -> std::shared_ptr<Route> {
      generated.push_back(s.name);
      if (s.name == "/" || s.name == "/a" || s.name == "/b") {
        return pageRoute([name = s.name](BuildContext&) { return page("page " + name); }, s);
      }
      return nullptr;
    };
    o.onUnknownRoute = [](const RouteSettings&) -> std::shared_ptr<Route> {
      return pageRoute([](BuildContext&) { return page("not found"); });
    };
    return o;
  }
  NavigatorState& nav() { return *key.currentState(); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& r : nav().routes()) out.push_back(r->settings().name);
    return out;
  }
};

TEST(NavigatorTest, PushAndPopCarryResultsAndClearAndPushLeavesOneRoute) {
  Routes routes;
  Tester t({400, 700});
  t.mount(app(routes.options()));
  ASSERT_NE(routes.key.currentState(), nullptr);
  EXPECT_FALSE(routes.nav().canPop());

  auto result = routes.nav().pushNamed<int>("/a");
  t.settle();
  EXPECT_EQ(routes.names(), (std::vector<std::string>{"/", "/a"}));
  EXPECT_TRUE(routes.nav().canPop());
  EXPECT_EQ(t.findByText("page /a").size(), 1u);

  EXPECT_TRUE(routes.nav().pop(42));
  t.pump();
  ASSERT_TRUE(result.isCompleted());
  EXPECT_EQ(result.get(), 42);
  // The route leaves after its reverse transition.
  EXPECT_EQ(t.findByText("page /a").size(), 1u);
  t.settle();
  EXPECT_TRUE(t.findByText("page /a").empty());

  // A pop without a value, and a value of another type, both give none.
  auto none = routes.nav().pushNamed<int>("/a");
  t.settle();
  routes.nav().pop(std::string("text"));
  t.settle();
  ASSERT_TRUE(none.isCompleted());
  EXPECT_FALSE(none.get().has_value());

  routes.nav().pushNamed("/a");
  routes.nav().pushNamed("/b");
  t.settle();
  auto below = routes.nav().routes()[1]->popped();
  routes.nav().clearAndPushNamed("/b");
  t.settle();
  EXPECT_EQ(routes.names(), (std::vector<std::string>{"/b"}));
  EXPECT_TRUE(below.isCompleted());
  EXPECT_FALSE(routes.nav().canPop());
  // The first route is never popped away.
  EXPECT_FALSE(routes.nav().pop());
}

TEST(NavigatorTest, ReplacementCompletesTheOldRouteAndUnknownNamesFallBack) {
  Routes routes;
  Tester t({400, 700});
  t.mount(app(routes.options("/nowhere")));
  EXPECT_EQ(t.findByText("not found").size(), 1u);

  auto a = routes.nav().pushNamed("/a");
  t.settle();
  routes.nav().pushReplacementNamed("/b", {}, std::string("replaced"));
  t.pump();
  ASSERT_TRUE(a.isCompleted());
  EXPECT_EQ(std::any_cast<std::string>(a.get()), "replaced");
  t.settle();
  EXPECT_EQ(routes.nav().routes().size(), 2u);
  EXPECT_EQ(routes.nav().currentRoute()->settings().name, "/b");

  routes.nav().pushNamed("/missing");
  t.settle();
  EXPECT_EQ(t.findByText("not found").size(), 2u);  // the first route's page is kept offstage
  EXPECT_EQ(routes.generated.back(), "/missing");
}

TEST(NavigatorTest, BackKeyAsksPopGuardsClosesLocalHistoryFirstAndLeavesAtTheRoot) {
  Routes routes;
  int left = 0;
  setLeaveAppHandler([&] { ++left; });
  std::vector<bool> invoked;
  bool allow = false;
  auto o = routes.options();
  o.onGenerateRoute = [&](const RouteSettings& s) -> std::shared_ptr<Route> {
    if (s.name == "/guarded") {
      return pageRoute([&](BuildContext&) {
        return popScope({.canPop = allow, .onPopInvoked = [&](bool did) { invoked.push_back(did); }}, page("guarded"));
      }, s);
    }
    return pageRoute([](BuildContext&) { return page("root"); }, s);
  };
  Tester t({400, 700});
  t.mount(app(o));

  // At the root nothing pops: the app is asked to leave.
  EXPECT_TRUE(t.pressKey(Qt::Key_Escape));
  EXPECT_EQ(left, 1);

  routes.nav().pushNamed("/guarded");
  t.settle();
  t.pressKey(Qt::Key_Escape);
  t.settle();
  EXPECT_EQ(routes.nav().routes().size(), 2u);
  EXPECT_EQ(invoked, std::vector<bool>{false});

  // Local history (an open drawer, say) goes first, then the route.
  allow = true;
  routes.nav().currentRoute()->changedInternalState();
  t.pump();
  bool closed = false;
  routes.nav().currentRoute()->addLocalHistoryEntry([&] { closed = true; });
  EXPECT_TRUE(routes.nav().canPop());
  t.pressKey(Qt::Key_Escape);
  EXPECT_TRUE(closed);
  EXPECT_EQ(routes.nav().routes().size(), 2u);

  // The mouse's back button pops too.
  PointerEvent down;
  down.phase = PointerPhase::down;
  down.pointer = 7;
  down.kind = PointerKind::mouse;
  down.position = {200, 600};  // over empty space
  down.buttons = kBackMouseButton;
  t.root().dispatchPointer(down);
  t.settle();
  EXPECT_EQ(routes.nav().routes().size(), 1u);
  EXPECT_EQ(invoked, (std::vector<bool>{false, true}));
  setLeaveAppHandler(nullptr);
}

class Probe final : public StatefulView {
 public:
  std::unique_ptr<StateBase> createState() const override;
};
class ProbeState final : public State<Probe> {
 public:
  ViewPtr build(BuildContext&) override { return page("probe"); }
};
std::unique_ptr<StateBase> Probe::createState() const { return std::make_unique<ProbeState>(); }

TEST(NavigatorTest, StillShownTurnsFalseOnceTheRouteIsPopped) {
  Routes routes;
  auto o = routes.options();
  Tester t({400, 700});
  t.mount(app(o));
  routes.nav().push(pageRoute([](BuildContext&) { return make<Probe>(); }));
  t.settle();
  auto* state = static_cast<ProbeState*>(t.one(t.findByType("Probe"))->state());
  StillShown shown(*state);
  EXPECT_TRUE(shown());
  routes.nav().pop();
  // Still drawn while it animates out, but no longer shown for code that resumes.
  EXPECT_FALSE(shown());
  t.settle();
  EXPECT_TRUE(t.findByType("Probe").empty());
  EXPECT_FALSE(shown());
}

TEST(NavigatorTest, DrawerOpensFromTheFrameAndClosesOnPop) {
  Routes routes;
  ScaffoldKey frame;
  auto o = routes.options();
  o.onGenerateRoute = [&](const RouteSettings& s) -> std::shared_ptr<Route> {
    return pageRoute([&](BuildContext&) {
      return scaffold({.body = page("body"), .drawer = drawerPanel(page("drawer")), .key = &frame});
    }, s);
  };
  Tester t({400, 700});
  t.mount(app(o));
  ASSERT_NE(frame.currentState(), nullptr);
  frame.currentState()->openDrawer();
  t.settle();
  EXPECT_TRUE(frame.currentState()->isDrawerOpen());
  EXPECT_TRUE(routes.nav().canPop());
  routes.nav().pop();
  t.settle();
  EXPECT_FALSE(frame.currentState()->isDrawerOpen());
  EXPECT_EQ(routes.nav().routes().size(), 1u);

  // A tap on the barrier closes it as well.
  frame.currentState()->openDrawer();
  t.settle();
  t.tap({380, 350});
  t.settle();
  EXPECT_FALSE(frame.currentState()->isDrawerOpen());
}

}  // namespace
}  // namespace selvane::ui
