// Keyboard focus, shortcuts, tooltips and selectable text.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "toolkit/host/tester.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/focus.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/navigation/tooltip.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {
namespace {

// Three fields in a row, the middle two in a scope; each logs the keys it sees.
struct Fields {
  FocusNode a{"a"}, b{"b"}, c{"c"}, outer{"outer"};
  std::vector<std::string> keys;
  ViewPtr view() {
    auto field = [&](FocusNode& n) {
      n.onKey = [this, &n](const KeyEvent& e) {
        if (e.phase != KeyPhase::down || e.key != Qt::Key_Space) return false;
        keys.push_back(n.debugLabel);
        return true;
      };
      return focus({.node = &n}, sizedBox(20, 20));
    };
    return row({field(a), focusScope(row({field(b), field(c)})), field(outer)});
  }
};

TEST(FocusTest, TabWalksTheScopeOfTheFocusAndKeysGoToTheFocusedNode) {
  Tester t;
  Fields f;
  t.mount(f.view());
  EXPECT_FALSE(t.pressKey(Qt::Key_Space));  // nothing focused, nobody takes it

  EXPECT_TRUE(t.pressKey(Qt::Key_Tab));     // no focus yet: the first node in the tree
  EXPECT_TRUE(f.a.hasPrimaryFocus());
  f.b.requestFocus();
  EXPECT_TRUE(t.pressKey(Qt::Key_Tab));
  EXPECT_TRUE(f.c.hasPrimaryFocus());
  EXPECT_TRUE(t.pressKey(Qt::Key_Tab));      // wraps inside the scope
  EXPECT_TRUE(f.b.hasPrimaryFocus());
  EXPECT_TRUE(t.pressKey(Qt::Key_Tab, Qt::ShiftModifier));
  EXPECT_TRUE(f.c.hasPrimaryFocus());

  EXPECT_TRUE(t.pressKey(Qt::Key_Space));
  EXPECT_EQ(f.keys, (std::vector<std::string>{"c"}));

  // A focused node that leaves the tree takes the focus with it.
  t.mount(sizedBox(10, 10));
  EXPECT_FALSE(f.c.attached());
  EXPECT_EQ(t.root().focusManager().primaryFocus(), nullptr);
}

TEST(FocusTest, TabLeavesAScopeThatDoesNotHoldItAndPassesOverPlacesOutOfTheWindow) {
  Tester t({200, 100});
  FocusNode a{"a"}, b{"b"}, c{"c"}, away{"away"}, scope{"page"};
  scope.holdsTraversal = false;
  auto place = [](FocusNode& n) { return focus({.node = &n}, sizedBox(20, 20)); };
  t.mount(stack({positioned({.left = 0, .top = 0}, row({place(a), focusScope(row({place(b), place(c)}), {.node = &scope})})),
                 positioned({.left = 300, .top = 0}, place(away))}));
  b.requestFocus();
  EXPECT_TRUE(t.pressKey(Qt::Key_Tab));
  EXPECT_TRUE(c.hasPrimaryFocus());
  EXPECT_TRUE(t.pressKey(Qt::Key_Tab));  // out of the scope; the place out of the window is passed over
  EXPECT_TRUE(a.hasPrimaryFocus());
  EXPECT_TRUE(t.pressKey(Qt::Key_Tab));
  EXPECT_TRUE(b.hasPrimaryFocus());
  EXPECT_TRUE(t.pressKey(Qt::Key_Tab, Qt::ShiftModifier));
  EXPECT_TRUE(a.hasPrimaryFocus());
  EXPECT_TRUE(t.pressKey(Qt::Key_Tab, Qt::ShiftModifier));  // wraps at the outermost level
  EXPECT_TRUE(c.hasPrimaryFocus());
  // The scope itself holding the focus (a page just shown): Tab enters it.
  scope.requestFocus();
  EXPECT_TRUE(t.pressKey(Qt::Key_Tab));
  EXPECT_TRUE(b.hasPrimaryFocus());
  t.mount(sizedBox(10, 10));
}

TEST(FocusTest, AButtonTakesTheFocusShowsItAndSpaceOrEnterPressesIt) {
  Tester t({200, 100});
  int taps = 0, offTaps = 0;
  auto button = [](const std::string& label, bool disabled, int& count) {
    return semantics({.label = label, .disabled = disabled, .button = true},
                     gestureDetector({.onTap = [&count] { ++count; }}, box({.width = 40, .height = 40, .color = kBlack})));
  };
  t.mount(row({button("go", false, taps), button("off", true, offTaps)}));
  const QImage plain = t.render();
  EXPECT_FALSE(t.pressKey(Qt::Key_Space));  // nothing focused: nothing pressed
  EXPECT_EQ(taps, 0);
  EXPECT_TRUE(t.pressKey(Qt::Key_Tab));
  FocusNode* focused = t.root().focusManager().primaryFocus();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->debugLabel, "go");
  t.pump();
  EXPECT_NE(t.render(), plain) << "the focus ring shows";
  EXPECT_TRUE(t.pressKey(Qt::Key_Space));
  EXPECT_TRUE(t.pressKey(Qt::Key_Return));
  EXPECT_TRUE(t.sendKey({.phase = KeyPhase::down, .key = Qt::Key_Enter, .modifiers = int(Qt::KeypadModifier)}));
  EXPECT_TRUE(t.sendKey({.phase = KeyPhase::repeat, .key = Qt::Key_Enter, .modifiers = int(Qt::KeypadModifier)}));
  EXPECT_EQ(taps, 3) << "a held key presses once";
  EXPECT_FALSE(t.pressKey(Qt::Key_Space, Qt::ControlModifier));
  EXPECT_EQ(taps, 3);
  // The disabled button takes no focus: Tab stays on the only one.
  EXPECT_TRUE(t.pressKey(Qt::Key_Tab));
  EXPECT_EQ(t.root().focusManager().primaryFocus()->debugLabel, "go");
  EXPECT_EQ(offTaps, 0);
  t.mount(sizedBox(10, 10));
}

TEST(FocusTest, ShortcutsSeeKeysFromInsideOrWhenNothingIsFocused) {
  Tester t;
  FocusNode field("field");
  std::vector<std::string> seen;
  bool fieldFocused = false;
  t.mount(shortcuts({{KeyCombo{Qt::Key_S, Qt::ControlModifier}, [&] { seen.push_back("save"); }}},
                    focus({.node = &field, .onFocusChange = [&](bool f) { fieldFocused = f; }}, sizedBox(20, 20))));
  EXPECT_TRUE(t.pressKey(Qt::Key_S, Qt::ControlModifier));   // nothing focused
  EXPECT_FALSE(t.pressKey(Qt::Key_S));                        // modifiers must match
  EXPECT_FALSE(t.pressKey(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier));
  field.requestFocus();
  EXPECT_TRUE(fieldFocused);
  EXPECT_TRUE(t.pressKey(Qt::Key_S, Qt::ControlModifier));   // bubbles up from the field
  EXPECT_EQ(seen, (std::vector<std::string>{"save", "save"}));
  field.unfocus();
  EXPECT_FALSE(fieldFocused);
}

TEST(TooltipTest, ShowsAfterTheHoverDelayOverEverythingAndHidesOnExit) {
  Tester t({300, 200});
  auto tipped = [](double left) {
    return align(alignments::topLeft,
                 padding({left, 0, 0, 0}, tooltip("Disconnect", sizedBox(40, 40, box({.color = Color(0xFF00FF00)})))));
  };
  t.mount(tipped(100));
  EXPECT_EQ(t.one(t.findByType("TooltipView")) != nullptr, true);
  t.hover({120, 20});
  t.pump(std::chrono::milliseconds(400));
  EXPECT_TRUE(t.findByText("Disconnect").empty());
  t.pump(std::chrono::milliseconds(150));
  const auto tip = t.findByText("Disconnect");
  ASSERT_EQ(tip.size(), 1u);
  const QRectF r = t.rectOf(tip[0]);
  EXPECT_GT(r.top(), 40 + 8 - 0.01);  // below the child, past the gap
  EXPECT_NEAR(r.center().x(), 120, 0.5);  // centred on it
  t.exitHover();
  EXPECT_TRUE(t.findByText("Disconnect").empty());
  // The message is the child's hint for assistive technology.
  const SemanticsNode tree = t.root().semantics();
  ASSERT_EQ(tree.children.size(), 1u);
  EXPECT_EQ(tree.children[0].data.hint, "Disconnect");

  // A long press with a finger shows it for a while, kept inside the window.
  t.mount(tipped(0));
  t.down({20, 20});
  t.pump(std::chrono::milliseconds(520));
  t.up();
  ASSERT_EQ(t.findByText("Disconnect").size(), 1u);
  EXPECT_NEAR(t.rectOf(t.one(t.findByText("Disconnect"))).left(), 8 + 8, 0.01);  // margin, then padding
  t.pump(std::chrono::milliseconds(1600));
  EXPECT_TRUE(t.findByText("Disconnect").empty());
}

TEST(SelectableTextTest, DragSelectsAndCopyPutsTheSelectionOnTheClipboard) {
  Tester t({400, 100});
  const std::string content = "Session 42 ended";
  t.mount(align(alignments::topLeft, text(content, TextStyle{.fontSize = 20}, {.selectable = true})));
  const QRectF r = t.rectOf(t.one(t.findByText(content)));
  const double y = r.center().y();
  // From the start to just past "Session".
  const double sessionWidth = measureText("Session", TextStyle{.fontSize = 20}).width;
  t.down({r.left() + 0.5, y}, 1, PointerKind::mouse);
  t.move({r.left() + sessionWidth + 1, y}, 1, PointerKind::mouse);
  t.up(1, PointerKind::mouse);
  QGuiApplication::clipboard()->clear();
  EXPECT_TRUE(t.pressKey(Qt::Key_C, Qt::ControlModifier));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Session");

  // Double tap: the word under the pointer.
  const double at = r.left() + measureText("Session 4", TextStyle{.fontSize = 20}).width;
  t.tap({at, y});
  t.tap({at, y});
  t.pressKey(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "42");

  t.pressKey(Qt::Key_A, Qt::ControlModifier);
  t.pressKey(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), content);
  // The selection is painted behind the glyphs.
  const QImage img = t.render();
  EXPECT_GT(qAlpha(img.pixel(int(r.left()) + 2, int(r.top()) + 2)), 0);
}

}  // namespace
}  // namespace selvane::ui
