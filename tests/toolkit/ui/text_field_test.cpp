// Text fields: typing and deleting, caret and selection, the system
// clipboard, obscured text, input-method composition, validation and focus.
#include <gtest/gtest.h>

#include <QInputMethodEvent>

#include "toolkit/host/tester.h"
#include "toolkit/ui/core/app.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/text/clipboard.h"
#include "toolkit/ui/text/text_field.h"

namespace selvane::ui {
namespace {

// Fields are tapped to take the focus, then typed into key by key.
struct Field {
  // The controller and the node outlive the tree, as their owner would.
  TextEditingController controller;
  FocusNode node{"field"};
  Tester t{QSizeF(400, 600)};
  // Fills in the fixture's own controller and node only where the options leave them null, so a
  // test can bring its own. Both must be set before the options are copied into the route closure
  // below.
  void mount(TextFieldOptions o) {
    if (!o.controller) o.controller = &controller;
    if (!o.focusNode) o.focusNode = &node;
    // Both closures hold the options by copy, because the page can be built again after mount has
    // returned and its parameter is gone. The copies still point at this Field's controller and
    // node, so a mounted Field must stay where it is.
    t.mount(app({.onGenerateRoute = [o](const RouteSettings& s) -> std::shared_ptr<Route> {
      return pageRoute([o](BuildContext&) { return padding(EdgeInsets::all(16), column({textField(o)})); }, s);
    }}));
  }
  // Sends one key press per byte, with key code 0 and only the text set. That suits ASCII only: a
  // character of several UTF-8 bytes would arrive in pieces, so the tests put such text in through
  // the controller or the input method.
  void type(const std::string& s) {
    for (char c : s) t.pressKey(0, 0, std::string(1, c));
    t.pump();
  }
  void key(int k, int modifiers = 0) {
    t.pressKey(k, modifiers);
    t.pump();
  }
  // The semantics tree is kept in a static so that the node found in it outlives this call. The
  // next call overwrites it, so use the result before asking again.
  const SemanticsNode* semanticsOf(const std::string& label) {
    static SemanticsNode root;
    root = t.root().semantics();
    return root.findByLabel(label);
  }
};

TEST(TextFieldTest, TypingDeletingAndMovingTheCaretEditTheText) {
  Field f;
  std::vector<std::string> changes;
  f.mount({.decoration = {.labelText = "Name"}, .onChanged = [&](const std::string& s) { changes.push_back(s); }});
  f.node.requestFocus();
  f.t.pump();
  f.type("hello");
  EXPECT_EQ(f.controller.text(), "hello");
  // Two steps left take the caret from 5 to 3, so the X lands between "hel" and "lo".
  f.key(Qt::Key_Left);
  f.key(Qt::Key_Left);
  f.type("X");
  EXPECT_EQ(f.controller.text(), "helXlo");
  // The caret stands right after the X: Backspace removes the X before it, then Delete removes the
  // "l" after it, leaving "helo".
  f.key(Qt::Key_Backspace);
  f.key(Qt::Key_Delete);
  EXPECT_EQ(f.controller.text(), "helo");
  f.key(Qt::Key_Home);
  // From the start, two shifted steps select units 0 to 2, and typing then replaces the selection:
  // "he" gives way to "J" in front of "lo".
  f.key(Qt::Key_Right, Qt::ShiftModifier);
  f.key(Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(f.controller.selectedText(), "he");
  f.type("J");
  EXPECT_EQ(f.controller.text(), "Jlo");
  EXPECT_EQ(changes.back(), "Jlo");
  EXPECT_EQ(f.semanticsOf("Name")->data.value, "Jlo");

  // Multi-unit characters move and delete as one.
  f.controller.setText("a😀b");
  // This counts on setText leaving the caret at the end: Left steps over the "b", and Backspace
  // then has to take every unit of the emoji, or half a character would stay behind.
  f.key(Qt::Key_Left);
  f.key(Qt::Key_Backspace);
  EXPECT_EQ(f.controller.text(), "ab");
  // Ctrl+Backspace takes the word before the caret.
  f.controller.setText("one two");
  f.key(Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(f.controller.text(), "one ");
}

TEST(TextFieldTest, CopyAndPasteGoThroughTheSystemClipboard) {
  Field f;
  f.mount({});
  f.node.requestFocus();
  f.type("abc def");
  f.key(Qt::Key_A, Qt::ControlModifier);
  f.key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboardText(), "abc def");
  // Other text is put on the clipboard so that the paste has to read it from there; a copy kept
  // inside the field would show up as "abc def" again.
  setClipboardText("pasted");
  // Everything is still selected from the copy. End drops the selection; without it the space
  // would replace the whole text.
  f.key(Qt::Key_End);
  f.type(" ");
  f.key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(f.controller.text(), "abc def pasted");
  f.key(Qt::Key_A, Qt::ControlModifier);
  f.key(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(f.controller.text(), "");
  EXPECT_EQ(clipboardText(), "abc def pasted");

  // A long press offers the menu in the locale's words; Paste uses it.
  setClipboardText("menu");
  // The cut above left the field empty, so the pasted word is expected to be the whole text.
  f.t.longPress(f.t.centerOf(f.t.one(f.t.findByType("TextFieldView"))));
  f.t.pump();
  f.t.tap(f.t.centerOf(f.t.one(f.t.findByText("Paste"))));
  EXPECT_EQ(f.controller.text(), "menu");
  EXPECT_TRUE(f.t.findByText("Paste").empty());
}

TEST(TextFieldTest, ObscuredTextIsHiddenNotCopiedAndRevealedByItsToggle) {
  Field f;
  f.mount({.decoration = {.labelText = "Password"}, .obscureText = true, .revealToggle = true});
  f.node.requestFocus();
  f.type("s3cret");
  EXPECT_EQ(f.controller.text(), "s3cret");
  // One asterisk stands for each of the six characters, so a screen reader learns the length but
  // not the text.
  EXPECT_EQ(f.semanticsOf("Password")->data.value, "******");
  // A known value goes in first, so a copy that is refused shows as an unchanged clipboard.
  setClipboardText("before");
  f.key(Qt::Key_A, Qt::ControlModifier);
  f.key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboardText(), "before");
  // The input method is told the text is hidden and is not shown it.
  TextInputClient* client = focusedTextInputClient(f.t.root());
  ASSERT_NE(client, nullptr);
  // The hints are a set of flags, so a single one is masked out rather than the whole value
  // compared.
  EXPECT_TRUE(client->inputMethodQuery(Qt::ImHints).toInt() & Qt::ImhHiddenText);
  EXPECT_TRUE(client->inputMethodQuery(Qt::ImSurroundingText).toString().isEmpty());

  // The toggle is found by its spoken label, which names what a tap will do; after the tap it has
  // to offer the opposite.
  f.t.tap(f.t.centerOf(f.t.one(f.t.findBySemanticsLabel("Show password"))));
  EXPECT_EQ(f.semanticsOf("Password")->data.value, "s3cret");
  EXPECT_FALSE(f.t.findBySemanticsLabel("Hide password").empty());
}

TEST(TextFieldTest, InputMethodCompositionCommitsIntoTheText) {
  Field f;
  f.mount({.keyboardType = KeyboardType::emailAddress, .textInputAction = TextInputAction::next});
  f.node.requestFocus();
  f.t.pump();
  // An ordinary letter goes in first so that the composition starts at 1 and not at 0, where a
  // wrong offset could go unnoticed.
  f.type("a");
  TextInputClient* client = focusedTextInputClient(f.t.root());
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->inputMethodQuery(Qt::ImEnabled).toBool());
  EXPECT_TRUE(client->inputMethodQuery(Qt::ImHints).toInt() & Qt::ImhEmailCharactersOnly);
  EXPECT_EQ(client->inputMethodQuery(Qt::ImEnterKeyType).toInt(), int(Qt::EnterKeyNext));

  // The attribute puts the cursor at 2 within the preedit, after both letters; its length of 1
  // keeps the cursor visible.
  QInputMethodEvent preedit("ni", {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 2, 1)});
  client->inputMethodEvent(preedit);
  f.t.pump();
  EXPECT_EQ(f.controller.text(), "ani");
  // While composing, the preedit is already part of the text. The range runs from 1 up to but not
  // including 3, and the cursor is reported within the whole text: 1 + 2 = 3.
  EXPECT_EQ(f.controller.composing(), std::make_pair(1, 3));
  EXPECT_EQ(client->inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);

  // This event carries no preedit, so the "ni" at 1 to 3 is dropped and the committed character
  // takes its place.
  QInputMethodEvent commit;
  commit.setCommitString("你");
  client->inputMethodEvent(commit);
  f.t.pump();
  EXPECT_EQ(f.controller.text(), "a你");
  EXPECT_FALSE(f.controller.composing().has_value());
  const QRectF caret = client->inputMethodQuery(Qt::ImCursorRectangle).toRectF();
  const QRectF field = f.t.rectOf(f.t.one(f.t.findByType("TextFieldView")));
  EXPECT_TRUE(field.contains(caret.center()));

  // A commit that replaces the character before the caret.
  QInputMethodEvent replace;
  replace.setCommitString("好");
  // The start of -1 counts from the caret and the length is 1, so the character just before the
  // caret is removed as the new one goes in.
  replace.setCommitString("好", -1, 1);
  client->inputMethodEvent(replace);
  EXPECT_EQ(f.controller.text(), "a好");
}

TEST(TextFieldTest, FormValidationShowsMessagesAndEnterMovesTheFocusOn) {
  FormKey formKey;
  // Controllers and nodes are declared before the tester, so they are destroyed after the tree
  // that points at them.
  TextEditingController email, password;
  FocusNode emailNode("email"), passwordNode("password");
  Tester t({400, 600});
  std::string submitted;
  auto validator = [](const std::string& s) -> std::optional<std::string> {
    // The empty case has to come first: an empty string has no "@" either and would get the other
    // message. No value means the text is valid.
    if (s.empty()) return "Please enter your email";
    if (s.find('@') == std::string::npos) return "Enter a valid email";
    return std::nullopt;
  };
  t.mount(app({.onGenerateRoute = [&](const RouteSettings& s) -> std::shared_ptr<Route> {
    return pageRoute([&](BuildContext&) {
      return form(&formKey,
                  column({textField({.controller = &email, .focusNode = &emailNode,
                                     .decoration = {.labelText = "Email"},
                                     .textInputAction = TextInputAction::next, .validator = validator}),
                          textField({.controller = &password, .focusNode = &passwordNode,
                                     .decoration = {.labelText = "Password"}, .obscureText = true,
                                     .onSubmitted = [&](const std::string& v) { submitted = v; }})}));
    }, s);
  }}));
  // Nothing is validated while typing, only when asked.
  EXPECT_TRUE(t.findByText("Please enter your email").empty());
  ASSERT_NE(formKey.currentState(), nullptr);
  EXPECT_FALSE(formKey.currentState()->validate());
  // validate() returns its verdict at once, but the message shows only after a frame.
  t.pump();
  EXPECT_EQ(t.findByText("Please enter your email").size(), 1u);

  emailNode.requestFocus();
  t.pump();
  t.pressKey(0, 0, "x");
  t.pump();
  EXPECT_EQ(t.findByText("Enter a valid email").size(), 1u);  // validated once: follows the text now
  // A change made through the controller has to refresh the message just as typing does.
  email.setText("me@example.com");
  t.pump();
  EXPECT_TRUE(t.findByText("Enter a valid email").empty());
  // The password is still empty, but its field has no validator and so cannot fail the form.
  EXPECT_TRUE(formKey.currentState()->validate());

  // Enter on "next" moves on; Tab goes back round.
  t.pressKey(Qt::Key_Return);
  EXPECT_TRUE(passwordNode.hasPrimaryFocus());
  t.pressKey(0, 0, "p");
  // This field sets no "next" action, so Enter submits its text and gives up the focus.
  t.pressKey(Qt::Key_Return);
  EXPECT_EQ(submitted, "p");
  EXPECT_FALSE(passwordNode.hasFocus());
  emailNode.requestFocus();
  t.pressKey(Qt::Key_Tab);
  EXPECT_TRUE(passwordNode.hasPrimaryFocus());
}

}  // namespace
}  // namespace selvane::ui
