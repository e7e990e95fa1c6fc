// What Qt's accessibility layer sees of a window host's semantics, in
// process on the offscreen platform: the mapping of each kind of node, the
// window's tree with roles, names, states, screen rectangles and the press
// action, and how the tree follows the views. The same tree read over the
// accessibility bus is in atspi_test.cpp.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <optional>

#include "tests/toolkit/ui/accessibility_panel.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/host/window_accessibility.h"
#include "toolkit/host/window_host.h"

namespace selvane::ui {
namespace {

// One row feeds the same data to four functions: accessibleRole, accessibleState,
// accessibleDescription and accessiblePressable. hasChildren goes to accessibleRole alone; the
// last row sets it, and there a node with a hint but no label becomes a Grouping.
struct MappingCase {
  const char* what;
  SemanticsData data;
  bool hasChildren;
  QAccessible::Role role;
  // States that must be set; every other one of the list below must not be.
  std::vector<const char*> states;
  // Value and hint joined by a comma, such as "English, Opens the list". It stays empty where the
  // value is carried elsewhere: "42%" of a progress bar goes out as a number, and "mixed" of a
  // check box as a state.
  QString description;
  bool pressable;
};

// Turns a name from the table into a read of one state flag. The flags of QAccessible::State are
// bit-fields, which can't be pointed to, hence the chain of comparisons. A name without a branch
// fails the test instead of quietly counting as unset.
bool stateNamed(const QAccessible::State& s, std::string_view name) {
  if (name == "disabled") return s.disabled;
  if (name == "focusable") return s.focusable;
  if (name == "selectable") return s.selectable;
  if (name == "selected") return s.selected;
  if (name == "checkable") return s.checkable;
  if (name == "checked") return s.checked;
  if (name == "mixed") return s.checkStateMixed;
  if (name == "editable") return s.editable;
  ADD_FAILURE() << "no state " << name;
  return false;
}
// The loop below goes over these names alone, so a name used in a row's states has to be listed
// here, and needs a branch in stateNamed, before it is compared at all.
constexpr const char* kStates[] = {"disabled",  "focusable", "selectable", "selected",
                                   "checkable", "checked",   "mixed",      "editable"};

TEST(AccessibilityMappingTest, EachKindOfNodeHasItsRoleStatesDescriptionAndAction) {
  // The optional fields tell unset from false. A button without `selected` is a plain Button,
  // while `.selected = false` makes it a PageTab that is selectable but not selected; `.toggled =
  // false` likewise makes a row a CheckBox that is not checked. Disabling takes away both the
  // focusable state and the press, and a text field is focusable without being pressable.
  const MappingCase cases[] = {
      {"button", {.label = "Connect", .button = true}, false, QAccessible::Button, {"focusable"}, "", true},
      {"selected tab",
       {.label = "Home", .selected = true, .button = true},
       false,
       QAccessible::PageTab,
       {"focusable", "selectable", "selected"},
       "",
       true},
      {"other tab",
       {.label = "Servers", .selected = false, .button = true},
       false,
       QAccessible::PageTab,
       {"focusable", "selectable"},
       "",
       true},
      {"switch",
       {.role = "switch", .label = "Kill switch", .toggled = true},
       false,
       QAccessible::CheckBox,
       {"focusable", "checkable", "checked"},
       "",
       true},
      {"toggled row",
       {.label = "Auto connect", .toggled = false, .button = true},
       false,
       QAccessible::CheckBox,
       {"focusable", "checkable"},
       "",
       true},
      {"mixed check box",
       {.role = "checkbox", .label = "All", .value = "mixed", .checked = false},
       false,
       QAccessible::CheckBox,
       {"focusable", "checkable", "mixed"},
       "",
       true},
      {"radio",
       {.role = "radio", .label = "WireGuard", .checked = true},
       false,
       QAccessible::RadioButton,
       {"focusable", "checkable", "checked"},
       "",
       true},
      {"header", {.label = "Settings", .header = true}, false, QAccessible::Heading, {}, "", false},
      {"value and hint",
       {.label = "Language", .value = "English", .hint = "Opens the list", .button = true},
       false,
       QAccessible::Button,
       {"focusable"},
       "English, Opens the list",
       true},
      {"progress: the value goes as a number",
       {.role = "progressbar", .label = "Speed", .value = "42%"},
       false,
       QAccessible::ProgressBar,
       {},
       "",
       false},
      {"disabled button",
       {.label = "Pause", .disabled = true, .button = true},
       false,
       QAccessible::Button,
       {"disabled"},
       "",
       false},
      {"text field",
       {.role = "textField", .label = "Email", .value = "a@b.c", .hint = "Not an address"},
       false,
       QAccessible::EditableText,
       {"focusable", "editable"},
       "a@b.c, Not an address",
       false},
      {"alert", {.role = "alert", .label = "Wrong password"}, false, QAccessible::AlertMessage, {}, "", false},
      {"text", {.label = "unread"}, false, QAccessible::StaticText, {}, "", false},
      {"hint over other nodes", {.hint = "Ctrl+K"}, true, QAccessible::Grouping, {}, "Ctrl+K", false},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(accessibleRole(c.data, c.hasChildren), c.role);
    const QAccessible::State state = accessibleState(c.data);
    for (const char* name : kStates) {
      // Compared as string_view, because comparing the two const char* would compare addresses.
      // Since the result is matched against `wanted` for the whole list, a state set by mistake
      // fails just as a missing one does.
      const bool wanted = std::find_if(c.states.begin(), c.states.end(),
                                       [&](const char* s) { return std::string_view(s) == name; }) != c.states.end();
      EXPECT_EQ(stateNamed(state, name), wanted) << name;
    }
    EXPECT_EQ(accessibleDescription(c.data), c.description);
    EXPECT_EQ(accessiblePressable(c.data), c.pressable);
  }
}

// ---------------------------------------------------------------------------

QAccessibleInterface* findNamed(QAccessibleInterface* node, const QString& name) {
  // A null node ends the search, so callers may pass on a child or a window that was not found.
  // The node itself is tried before its children, depth first, so the outermost of several equal
  // names on one branch wins.
  if (!node) return nullptr;
  if (node->text(QAccessible::Name) == name) return node;
  for (int i = 0; i < node->childCount(); ++i) {
    if (QAccessibleInterface* hit = findNamed(node->child(i), name)) return hit;
  }
  return nullptr;
}

// The panel holds the address of `taps`, so a press that arrives through the window is counted
// here. Tests change the panel's fields and build a new view from it to change what the window
// shows.
struct AccessibleWindowTest : ::testing::Test {
  async::VirtualScheduler scheduler;
  int taps = 0;
  AccessibilityPanel panel{.taps = &taps};

  // Handling one Qt event can post others, so the queue is worked through several times. Frames
  // run on the scheduler's virtual time, which moves only when advanced; 40 ms lets the pending
  // ones run.
  void pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    scheduler.advance(std::chrono::milliseconds(40));
  }
  // Works out the expected screen rectangle from the semantics tree, apart from the accessibility
  // interface under test. The node's rectangle is relative to the window, so the window's global
  // origin is added, and toAlignedRect() rounds outwards: edges at 10.5 and 20.2 become 10 and 21.
  // An unknown label gives an empty rectangle.
  QRect onScreen(WindowHost& host, const std::string& label) {
    const SemanticsNode tree = host.root().semantics();
    const SemanticsNode* node = tree.findByLabel(label);
    if (!node) return {};
    return node->rect.translated(host.window().mapToGlobal(QPointF(0, 0))).toAlignedRect();
  }
};

TEST_F(AccessibleWindowTest, TheWindowShowsItsNodesWithRolesStatesPlacesAndAPressAction) {
  WindowHost host(accessibilityPanel(panel),
                  {.size = {480, 320}, .title = "Selvane panel", .followDesktopColorScheme = false});
  host.show();
  pump();

  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&host.window());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), "Selvane panel");
  QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
  // A client walks from the application down to the window and back up, so the link is checked in
  // both directions.
  EXPECT_EQ(window->parent(), application);
  EXPECT_GE(application->indexOfChild(window), 0) << "the application lists the window";

  QAccessibleInterface* connect = findNamed(window, "Connect");
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->role(), QAccessible::Button);
  EXPECT_TRUE(connect->state().focusable);
  EXPECT_EQ(connect->rect(), onScreen(host, "Connect"));
  EXPECT_EQ(connect->window(), &host.window());
  QAccessibleInterface* parent = connect->parent();
  ASSERT_TRUE(parent);
  // The index a parent reports for a child has to lead back to the same child, and the hit test
  // below has to find that child from the screen position of its centre.
  EXPECT_EQ(parent->child(parent->indexOfChild(connect)), connect);
  EXPECT_EQ(window->childAt(connect->rect().center().x(), connect->rect().center().y()), connect);

  EXPECT_FALSE(connect->state().offscreen);
  // A node outside the window stays in the tree and is marked offscreen, so a client can still
  // find it by name.
  QAccessibleInterface* otherPage = findNamed(window, "Other page");
  ASSERT_TRUE(otherPage);
  EXPECT_TRUE(otherPage->state().offscreen) << "out of the window";

  QAccessibleInterface* home = findNamed(window, "Home");
  QAccessibleInterface* servers = findNamed(window, "Servers");
  ASSERT_TRUE(home && servers);
  EXPECT_EQ(home->role(), QAccessible::PageTab);
  EXPECT_TRUE(home->state().selected);
  EXPECT_FALSE(servers->state().selected);

  QAccessibleInterface* killSwitch = findNamed(window, "Kill switch");
  ASSERT_TRUE(killSwitch);
  EXPECT_EQ(killSwitch->role(), QAccessible::CheckBox);
  EXPECT_TRUE(killSwitch->state().checkable && killSwitch->state().checked);

  QAccessibleInterface* heading = findNamed(window, "Settings");
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->role(), QAccessible::Heading);

  QAccessibleInterface* language = findNamed(window, "Language");
  ASSERT_TRUE(language);
  EXPECT_EQ(language->text(QAccessible::Value), "English");
  EXPECT_EQ(language->text(QAccessible::Description), "English, Opens the list");

  QAccessibleInterface* speed = findNamed(window, "Speed");
  ASSERT_TRUE(speed && speed->valueInterface());
  // The semantics value is the text "42%"; the value interface has to give it as the number 42 on
  // a scale that ends at 100.
  EXPECT_EQ(speed->valueInterface()->currentValue().toDouble(), 42);
  EXPECT_EQ(speed->valueInterface()->maximumValue().toDouble(), 100);

  // Press is a tap at the centre; a disabled control offers none.
  ASSERT_TRUE(connect->actionInterface());
  EXPECT_EQ(connect->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
  connect->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  pump();
  EXPECT_EQ(taps, 1);
  QAccessibleInterface* pause = findNamed(window, "Pause");
  ASSERT_TRUE(pause);
  EXPECT_TRUE(pause->state().disabled);
  ASSERT_TRUE(pause->actionInterface()) << "kept by role, so a client's list of interfaces holds";
  EXPECT_TRUE(pause->actionInterface()->actionNames().isEmpty());
  // The role decides whether there is an action interface at all, and the state decides what it
  // lists: the disabled button has one with no names, the heading has none.
  EXPECT_EQ(heading->actionInterface(), nullptr);
}

TEST_F(AccessibleWindowTest, TheTreeFollowsTheViewsKeepingTheNodesThatStay) {
  // Held in an optional so that the test can destroy the host before its own end and then ask what
  // became of the nodes.
  std::optional<WindowHost> host;
  host.emplace(accessibilityPanel(panel), WindowOptions{.size = {480, 320}, .followDesktopColorScheme = false});
  host->show();
  pump();
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&host->window());
  QAccessibleInterface* connect = findNamed(window, "Connect");
  QAccessibleInterface* home = findNamed(window, "Home");
  QAccessibleInterface* servers = findNamed(window, "Servers");
  ASSERT_TRUE(connect && home && servers);
  // The id can still be looked up after the node is deleted and then gives null, whereas the
  // pointer must not be touched any more.
  const QAccessible::Id connectId = QAccessible::uniqueId(connect);

  panel.action = "Disconnect";
  panel.tab = 1;
  panel.connected = true;
  panel.otherPageShown = true;
  host->root().setView(accessibilityPanel(panel));
  pump();
  // This is an assertion because the next check depends on it: frames leave the accessible tree as
  // it was only while nobody listens.
  ASSERT_FALSE(QAccessible::isActive()) << "the offscreen platform has no listener";
  EXPECT_EQ(connect->text(QAccessible::Name), "Connect") << "no listener: frames leave the tree alone";

  // The next client question brings it up to date, keeping the same nodes.
  ASSERT_GT(window->childCount(), 0);
  // The button keeps its interface and id although its label changed from "Connect" to
  // "Disconnect", so a node's identity does not hang on its name.
  EXPECT_EQ(QAccessible::accessibleInterface(connectId), connect);
  EXPECT_EQ(connect->text(QAccessible::Name), "Disconnect");
  EXPECT_EQ(findNamed(window, "Disconnect"), connect);
  EXPECT_FALSE(home->state().selected);
  EXPECT_TRUE(servers->state().selected);
  EXPECT_FALSE(findNamed(window, "Other page")->state().offscreen);
  QAccessibleInterface* status = findNamed(window, "Connected");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->role(), QAccessible::StaticText);
  const QAccessible::Id statusId = QAccessible::uniqueId(status);

  panel.connected = false;
  host->root().setView(accessibilityPanel(panel));
  pump();
  // The result is not needed. The call is the client question that makes the tree catch up with
  // the view, and without a listener the frames run by pump() don't do that.
  window->childCount();
  EXPECT_EQ(findNamed(window, "Connected"), nullptr);
  EXPECT_EQ(QAccessible::accessibleInterface(statusId), nullptr) << "a node that went is deleted";

  // The window's nodes go with it.
  host.reset();
  EXPECT_EQ(QAccessible::accessibleInterface(connectId), nullptr);
}

}  // namespace
}  // namespace selvane::ui
