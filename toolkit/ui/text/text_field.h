#pragma once

#include <QVariant>
#include <Qt>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/input/focus.h"
#include "toolkit/ui/text/text.h"

class QInputMethodEvent;

namespace selvane::ui {

// A selection (or, collapsed, the caret) in UTF-16 offsets, as Qt counts.
struct TextSelection {
  int base = 0;
  int extent = 0;
  int start() const { return std::min(base, extent); }
  int end() const { return std::max(base, extent); }
  bool collapsed() const { return base == extent; }
  static TextSelection caret(int at) { return {at, at}; }
  bool operator==(const TextSelection&) const = default;
};

// The text of a field, its selection and the part an input method is still
// composing. Owned by a state; fields hold it by pointer.
class TextEditingController {
 public:
  explicit TextEditingController(const std::string& text = {});
  ~TextEditingController();
  TextEditingController(const TextEditingController&) = delete;
  TextEditingController& operator=(const TextEditingController&) = delete;

  std::string text() const;
  // Replaces the text; the caret goes to its end.
  void setText(const std::string& text);
  void clear() { setText({}); }
  TextSelection selection() const { return selection_; }
  void setSelection(TextSelection selection);
  std::string selectedText() const;
  // The range an input method is composing (shown underlined), if any.
  std::optional<std::pair<int, int>> composing() const { return composing_; }

  // Editing, as keys and input methods do it.
  void insert(const std::u16string& text);
  void insert(const std::string& text);
  void deleteBackward(bool word = false);
  void deleteForward(bool word = false);
  void moveCaret(int direction, bool extend, bool word);
  void moveToEdge(bool end, bool extend);
  void selectAll();
  void selectWordAt(int offset);
  // Copies the selection; cut removes it too. Paste replaces it with the
  // clipboard's text. Each returns whether it did anything.
  bool copy() const;
  bool cut();
  bool paste();
  // An input method's step: replace the composing text with `preedit` (its
  // caret at `preeditCursor`), after committing `commit` in place of
  // `replaceLength` units starting `replaceStart` from the caret.
  void compose(const std::u16string& commit, int replaceStart, int replaceLength, const std::u16string& preedit,
               int preeditCursor);

  const std::u16string& utf16() const { return text_; }
  // At most this many UTF-16 units are kept.
  std::optional<int> maxLength;

  int addListener(std::function<void()> listener);
  void removeListener(int id);

 private:
  void replaceSelection(const std::u16string& with);
  void changed();
  int clampOffset(int v) const { return std::clamp(v, 0, int(text_.size())); }

  std::u16string text_;
  TextSelection selection_;
  std::optional<std::pair<int, int>> composing_;
  std::map<int, std::function<void()>> listeners_;
  int nextId_ = 1;
};

enum class KeyboardType { text, emailAddress, number, phone, url, visiblePassword, multiline, name };
enum class TextInputAction { done, next, go, search, send, newline };
enum class AutovalidateMode { disabled, onUserInteraction, always };

struct InputDecoration {
  std::string labelText;
  std::string hintText;
  std::string helperText;
  // Shown under the field in the error colour (a validator's message wins).
  std::optional<std::string> errorText;
  std::optional<IconData> prefixIcon;
  ViewPtr suffix;
  bool filled = false;
  std::optional<Color> fillColor;
  // Outlined (true) or underlined.
  bool outlined = true;
  double borderRadius = 4;
};

struct TextFieldOptions {
  TextEditingController* controller = nullptr;  // none: the field keeps its own
  FocusNode* focusNode = nullptr;                 // none: the field keeps its own
  InputDecoration decoration;
  bool obscureText = false;
  // A button at the end that shows or hides the obscured text.
  bool revealToggle = false;
  KeyboardType keyboardType = KeyboardType::text;
  TextInputAction textInputAction = TextInputAction::done;
  std::function<void(const std::string&)> onChanged;
  // Enter (or the input method's action key) in a one-line field.
  std::function<void(const std::string&)> onSubmitted;
  // A message makes the field invalid.
  std::function<std::optional<std::string>(const std::string&)> validator;
  AutovalidateMode autovalidateMode = AutovalidateMode::disabled;
  bool enabled = true;
  bool readOnly = false;
  bool autofocus = false;
  int maxLines = 1;
  std::optional<int> maxLength;
  std::optional<TextStyle> style;
};

// An editable text box with its label, hint, icons and messages.
ViewPtr textField(TextFieldOptions options);

// What a host asks the focused field for its platform's input method, and
// where it sends the input method's events.
class TextInputClient {
 public:
  virtual ~TextInputClient() = default;
  virtual QVariant inputMethodQuery(Qt::InputMethodQuery query, const QVariant& argument = {}) const = 0;
  virtual void inputMethodEvent(const QInputMethodEvent& event) = 0;
};
// The field that holds the primary focus of `root`, if any.
TextInputClient* focusedTextInputClient(ViewRoot& root);

class FormState;

// A handle to a form, for the code that validates it.
class FormKey {
 public:
  FormKey() = default;
  FormKey(const FormKey&) = delete;
  FormKey& operator=(const FormKey&) = delete;
  FormState* currentState() const { return state_; }

 private:
  friend class FormState;
  FormState* state_ = nullptr;
};

// The fields inside a form validate together.
class FormField {
 public:
  virtual ~FormField() = default;
  // Runs the validator and shows its message; true when valid.
  virtual bool validate() = 0;
  virtual void reset() = 0;
};

class FormState final : public State<class FormView> {
 public:
  static FormState* maybeOf(BuildContext& context) { return context.findAncestorState<FormState>(); }
  // Validates every field (each shows its message); true when all are valid.
  bool validate();
  void reset();
  void add(FormField* field) { fields_.push_back(field); }
  void remove(FormField* field) { std::erase(fields_, field); }
  void initState() override;
  void dispose() override;
  ViewPtr build(BuildContext& context) override;

 private:
  std::vector<FormField*> fields_;
};

class FormView final : public StatefulView {
 public:
  FormKey* key = nullptr;
  ViewPtr child;
  std::unique_ptr<StateBase> createState() const override { return std::make_unique<FormState>(); }
};

ViewPtr form(FormKey* key, ViewPtr child);

}  // namespace selvane::ui
