/*
 * Turns keys, input-method events and pointer gestures into edits of a TextEditingController,
 * which holds UTF-16 text, a selection and a composing range, and tells its listeners of changes.
 * The field's state listens, validates, calls the owner back and rebuilds; build copies the
 * controller into EditableProps, from which the render box lays out and paints. Pixels become text
 * offsets the other way, through a shared handle to that box. Attaching a field to its controller
 * and focus node also enters it in a map by which the host finds the focused input-method client,
 * so detaching has to undo all of it. Fields inside a form register there to be validated and
 * reset together.
 */
#include "toolkit/ui/text/text_field.h"

#include <QFont>
#include <QImage>
#include <QInputMethodEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "toolkit/async/settled.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/qt_convert.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/clipboard.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::ui {

namespace {

// Offsets everywhere in this code count UTF-16 units, as QString and QTextLayout do, so they pass
// between text, layout and input method without conversion. UTF-8 appears only where strings enter
// or leave.
QString toQ(const std::u16string& s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }
std::u16string fromQ(const QString& s) { return s.toStdU16String(); }

// Grapheme or word boundary next to `at` in `direction` (-1 or 1).
int boundary(const std::u16string& text, int at, int direction, bool word) {
  // The finder works on this local copy, so the offsets it gives hold for the text as it was
  // passed in.
  const QString q = toQ(text);
  QTextBoundaryFinder finder(word ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Grapheme, q);
  finder.setPosition(at);
  if (!word) {
    const qsizetype next = direction > 0 ? finder.toNextBoundary() : finder.toPreviousBoundary();
    // The finder answers -1 when there is no further boundary; that becomes the end of the text on
    // that side, so callers get a usable offset.
    return next < 0 ? (direction > 0 ? int(text.size()) : 0) : int(next);
  }
  // Words: skip to the far side of the next word (spaces count with it).
  int pos = at;
  // Word boundaries also lie on both sides of a space, so stop only at a word's far edge. In "foo
  // bar" going right from 3, boundary 4 merely starts "bar" and is passed over, and 7 ends it;
  // going left from 4, boundary 3 is passed over and 0 is returned.
  while (true) {
    const qsizetype next = direction > 0 ? finder.toNextBoundary() : finder.toPreviousBoundary();
    if (next < 0) return direction > 0 ? int(text.size()) : 0;
    pos = int(next);
    const bool atWordEdge = direction > 0 ? finder.boundaryReasons().testFlag(QTextBoundaryFinder::EndOfItem)
                                          : finder.boundaryReasons().testFlag(QTextBoundaryFinder::StartOfItem);
    if (atWordEdge) return pos;
    if (pos == 0 || pos == int(text.size())) return pos;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TextEditingController

TextEditingController::TextEditingController(const std::string& text)
    : text_(fromQ(QString::fromStdString(text))), selection_(TextSelection::caret(int(text_.size()))) {}

TextEditingController::~TextEditingController() = default;

std::string TextEditingController::text() const { return toQ(text_).toStdString(); }

void TextEditingController::setText(const std::string& text) {
  text_ = fromQ(QString::fromStdString(text));
  // The limit counts UTF-16 units, so an emoji outside the basic plane uses up two.
  if (maxLength && int(text_.size()) > *maxLength) text_.resize(std::size_t(*maxLength));
  selection_ = TextSelection::caret(int(text_.size()));
  composing_.reset();
  // Listeners are told even if the new text equals the old one; a listener that cares must compare
  // for itself, as the field does with lastText_.
  changed();
}

void TextEditingController::setSelection(TextSelection s) {
  // Both ends are clamped separately and keep their order: base is where the selection began and
  // extent is the moving end, so base may be the larger one.
  s = {clampOffset(s.base), clampOffset(s.extent)};
  // Without this check, repeated drag events at the same offset would notify listeners and rebuild
  // the field each time.
  if (s == selection_) return;
  selection_ = s;
  changed();
}

std::string TextEditingController::selectedText() const {
  return toQ(text_.substr(std::size_t(selection_.start()), std::size_t(selection_.end() - selection_.start())))
      .toStdString();
}

// Swaps the selected text for the new text and leaves the caret after it. It does not notify:
// callers do that once their whole edit is done, so listeners don't see a half-finished state.
void TextEditingController::replaceSelection(const std::u16string& with) {
  std::u16string add = with;
  if (maxLength) {
    // The selected units are about to go, so they count as free room. With maxLength 10, 8 units
    // of text and 3 of them selected, room is 10 - (8 - 3) = 5.
    const int room = *maxLength - (int(text_.size()) - (selection_.end() - selection_.start()));
    if (room <= 0) add.clear();
    else if (int(add.size()) > room) add.resize(std::size_t(room));
  }
  const int start = selection_.start();
  text_.replace(std::size_t(start), std::size_t(selection_.end() - start), add);
  selection_ = TextSelection::caret(start + int(add.size()));
}

void TextEditingController::insert(const std::u16string& text) {
  // Composed text already sits in text_, so dropping the range keeps it as ordinary text; only its
  // mark goes, since its offsets would not fit after the edit.
  composing_.reset();
  replaceSelection(text);
  changed();
}

void TextEditingController::insert(const std::string& text) { insert(fromQ(QString::fromStdString(text))); }

void TextEditingController::deleteBackward(bool word) {
  composing_.reset();
  // With a bare caret, first select what is to go, then share the path that deletes a selection.
  // In "a👍" (3 units) with the caret at 3, the grapheme boundary is 1, so both units of the emoji
  // go together.
  if (selection_.collapsed()) {
    const int at = selection_.extent;
    if (at == 0) return;
    selection_ = {boundary(text_, at, -1, word), at};
  }
  replaceSelection({});
  changed();
}

void TextEditingController::deleteForward(bool word) {
  composing_.reset();
  // The mirror of deleteBackward: the selection runs from the caret to the next boundary, and at
  // the end of the text there is nothing to take.
  if (selection_.collapsed()) {
    const int at = selection_.extent;
    if (at >= int(text_.size())) return;
    selection_ = {at, boundary(text_, at, 1, word)};
  }
  replaceSelection({});
  changed();
}

void TextEditingController::moveCaret(int direction, bool extend, bool word) {
  int target;
  // A plain arrow key on a selection only collapses it to the edge on that side: with 2..5
  // selected, left gives 2 and right gives 5. Extending and word moves start from the extent
  // instead.
  if (!extend && !selection_.collapsed() && !word) {
    target = direction < 0 ? selection_.start() : selection_.end();
  } else {
    target = boundary(text_, selection_.extent, direction, word);
  }
  // When extending, base stays put and only the extent moves, so reversing direction shrinks the
  // selection before growing it on the other side.
  setSelection(extend ? TextSelection{selection_.base, target} : TextSelection::caret(target));
}

void TextEditingController::moveToEdge(bool end, bool extend) {
  const int target = end ? int(text_.size()) : 0;
  setSelection(extend ? TextSelection{selection_.base, target} : TextSelection::caret(target));
}

void TextEditingController::selectAll() { setSelection({0, int(text_.size())}); }

void TextEditingController::selectWordAt(int offset) {
  offset = clampOffset(offset);
  // The search goes back from one unit past the offset, so a word that begins exactly there is
  // found too. In "foo bar" at 4 it starts from 5 and stops at 4, and the forward search then ends
  // at 7; starting from 4 it would have run back to "foo".
  const int start = offset > 0 ? boundary(text_, std::min(offset + 1, int(text_.size())), -1, true) : 0;
  const int end = boundary(text_, std::max(start, offset), 1, true);
  setSelection({std::min(start, offset), std::max(end, offset)});
}

bool TextEditingController::copy() const {
  // With nothing selected the clipboard keeps its content. The false result also stops cut before
  // it edits.
  if (selection_.collapsed()) return false;
  setClipboardText(selectedText());
  return true;
}

bool TextEditingController::cut() {
  if (!copy()) return false;
  replaceSelection({});
  changed();
  return true;
}

bool TextEditingController::paste() {
  auto clip = clipboardText();
  if (!clip || clip->empty()) return false;
  // Goes through insert, so the clip replaces the selection, ends any composing and is shortened
  // to fit maxLength.
  insert(*clip);
  return true;
}

// Applies one input-method event. Uncommitted text lives inside text_ and composing_ marks where,
// so each event first removes the previous piece. With "ab" and the caret at 2, composing "ni"
// gives "abni" and range 2..4; committing "你" then erases 2..4 and leaves "ab你" with the caret at
// 3 and no range.
void TextEditingController::compose(const std::u16string& commit, int replaceStart, int replaceLength,
                                    const std::u16string& preedit, int preeditCursor) {
  // Take out what was being composed; the caret stands where it began.
  if (composing_) {
    text_.erase(std::size_t(composing_->first), std::size_t(composing_->second - composing_->first));
    selection_ = TextSelection::caret(composing_->first);
    composing_.reset();
  }
  // The replaced range is counted from the selection's start and is usually behind it: at caret 5,
  // start -3 and length 3 select 2..5, which the commit then overwrites. Clamping keeps a range
  // that reaches past the text inside it.
  if (replaceLength > 0 || replaceStart != 0) {
    const int from = clampOffset(selection_.start() + replaceStart);
    const int to = clampOffset(from + replaceLength);
    selection_ = {from, to};
  }
  // An event that neither commits nor replaces leaves the selection alone. An empty commit with a
  // replace length still has to run, as that is how an input method deletes text.
  if (!commit.empty() || replaceLength > 0) replaceSelection(commit);
  if (!preedit.empty()) {
    // Composing over a selection overwrites it, as typing would.
    replaceSelection({});
    const int at = selection_.start();
    // Inserted directly and not through replaceSelection, so maxLength applies to what is
    // committed and not to text still being composed.
    text_.insert(std::size_t(at), preedit);
    composing_ = std::make_pair(at, at + int(preedit.size()));
    // The cursor comes relative to the composed text; clamping keeps the caret within the
    // composing range.
    selection_ = TextSelection::caret(at + std::clamp(preeditCursor, 0, int(preedit.size())));
  }
  changed();
}

int TextEditingController::addListener(std::function<void()> listener) {
  listeners_.emplace(nextId_, std::move(listener));
  // The number goes up with each listener, so an old id passed to removeListener cannot hit a
  // later one.
  return nextId_++;
}

void TextEditingController::removeListener(int id) { listeners_.erase(id); }

void TextEditingController::changed() {
  // Listeners may add or remove listeners while they run, which would upset iteration over the
  // member itself. One removed during the round is still called in that round, because the copy
  // holds it.
  auto copy = listeners_;
  for (auto& [id, l] : copy) {
    // Caught per listener, so one that throws neither keeps the others from hearing of the change
    // nor unwinds the edit that caused it.
    try {
      l();
    } catch (...) {
      reportUncaught("text listener", std::current_exception());
    }
  }
}

// ---------------------------------------------------------------------------
// The editable line (or lines): text, selection, composing underline, caret.

namespace {

// A snapshot of all that the line shows, made anew by each build. Comparing it with the previous
// one decides between layout, paint and no work. Selection and composing are offsets into display,
// so display must have as many units as the controller's text.
struct EditableProps {
  QString display;
  TextSelection selection;
  std::optional<std::pair<int, int>> composing;
  TextStyle style;
  Color caretColor;
  Color selectionColor;
  bool showCaret = false;
  int maxLines = 1;
  bool operator==(const EditableProps&) const = default;
};

class RenderEditable;

// Lets the field's state reach its render box (taps, caret rectangle).
struct EditableHandle {
  // Null until a render box is made and again after it dies; callers check it before use.
  RenderEditable* box = nullptr;
};

class RenderEditable final : public RenderBox {
 public:
  explicit RenderEditable(std::shared_ptr<EditableHandle> h) : handle(std::move(h)) { handle->box = this; }
  ~RenderEditable() override {
    // A newer box may already have put itself into the shared handle; clearing it then would cut
    // the field off from the live box.
    if (handle->box == this) handle->box = nullptr;
  }
  std::string debugName() const override { return "RenderEditable"; }
  bool hitTestSelf(QPointF) const override { return true; }

  std::shared_ptr<EditableHandle> handle;
  EditableProps props;

  void setProps(const EditableProps& p) {
    if (p == props) return;
    // A moved caret needs layout as well, because performLayout is where the horizontal scroll
    // follows it. Colours and caret visibility only need paint.
    const bool relayout = p.display != props.display || !(p.style == props.style) || p.maxLines != props.maxLines ||
                          p.composing != props.composing || p.selection != props.selection;
    props = p;
    relayout ? markNeedsLayout() : markNeedsPaint();
  }

  // The text offset nearest to a local point.
  int indexAt(QPointF local) const {
    if (!layout_ || layout_->lineCount() == 0) return 0;
    const double y = local.y();
    for (int i = 0; i < layout_->lineCount(); ++i) {
      const QTextLine line = layout_->lineAt(i);
      // Takes the first line whose bottom lies below the point; the last line also takes
      // everything beneath it, so a tap under the text still lands in it.
      if (y < line.y() + line.height() || i == layout_->lineCount() - 1) {
        // The layout knows nothing of scrolling, so the scroll offset is added here and taken off
        // again in caretRect and when painting.
        return line.xToCursor(local.x() + scrollX_);
      }
    }
    return 0;
  }

  QRectF caretRect() const {
    if (!layout_ || layout_->lineCount() == 0) return QRectF(0, 0, 2, lineHeight_);
    // The extent is clamped to the displayed text before the layout is asked about it.
    const int at = std::clamp(props.selection.extent, 0, int(props.display.size()));
    // If the layout has no line for this position, the caret goes on the last line.
    const QTextLine line = layout_->lineForTextPosition(at).isValid() ? layout_->lineForTextPosition(at)
                                                                      : layout_->lineAt(layout_->lineCount() - 1);
    return QRectF(line.cursorToX(at) - scrollX_, line.y(), 2, line.height());
  }

 protected:
  void performLayout() override {
    const BoxConstraints& c = constraints();
    layout_ = std::make_unique<QTextLayout>(props.display, toQFont(props.style), &textMeasureDevice());
    QTextOption option;
    // A single line never wraps and scrolls sideways instead; several lines wrap at words, or
    // inside a word that is too long for the width.
    option.setWrapMode(props.maxLines == 1 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    layout_->setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    QTextCharFormat base;
    base.setForeground(toQColor(props.style.color));
    // The base colour spans the whole text; the composing range added after it repeats that colour
    // and adds the underline.
    formats.push_back({0, int(props.display.size()), base});
    if (props.composing) {
      QTextCharFormat under;
      under.setForeground(toQColor(props.style.color));
      under.setFontUnderline(true);
      formats.push_back({props.composing->first, props.composing->second - props.composing->first, under});
    }
    layout_->setFormats(formats);
    // With no width limit from the parent there is nothing to fill, so a fixed 280 stands in.
    const double width = c.hasBoundedWidth() ? c.maxWidth : 280;
    layout_->beginLayout();
    double y = 0;
    while (true) {
      QTextLine line = layout_->createLine();
      if (!line.isValid()) break;
      // The huge width lets a single line run on at its natural length; the box itself still takes
      // only width.
      line.setLineWidth(props.maxLines == 1 ? 1e7 : width);
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout_->endLayout();
    lineHeight_ = QFontMetricsF(toQFont(props.style), &textMeasureDevice()).height();
    // The box grows with the text up to maxLines: with maxLines 4, two lines give two line heights
    // and six give four. Empty text still takes one.
    const int lines = std::clamp(layout_->lineCount(), 1, std::max(1, props.maxLines));
    setSize({width, lines * lineHeight_});
    // Keep the caret in sight on one line.
    if (props.maxLines == 1) {
      const double caretX = layout_->lineCount() ? layout_->lineAt(0).cursorToX(props.selection.extent) : 0;
      // Scrolls just far enough to show the 2-pixel caret. With width 100, no scroll and the caret
      // at 150, 150 > 98 gives scroll 52, which puts the caret at 98..100.
      if (caretX - scrollX_ > width - 2) scrollX_ = caretX - width + 2;
      if (caretX < scrollX_) scrollX_ = caretX;
      const double natural = layout_->lineCount() ? layout_->lineAt(0).naturalTextWidth() : 0;
      // Pulls the text back when it has become shorter: at width 100 a natural width of 150 allows
      // a scroll of up to 52, while one of 60 allows none, so no gap stays on the right.
      scrollX_ = std::clamp(scrollX_, 0.0, std::max(0.0, natural + 2 - width));
    }
  }

  void paintContent(PaintContext& context, QPointF offset) override {
    if (!layout_) return;
    QPainter& p = context.painter;
    p.save();
    // Text may be wider or taller than the box, and a scrolled line starts left of it; the clip
    // keeps both from painting over the neighbours.
    p.setClipRect(QRectF(offset, size()), Qt::IntersectClip);
    const QPointF origin = offset - QPointF(scrollX_, 0);
    if (!props.selection.collapsed()) {
      for (int i = 0; i < layout_->lineCount(); ++i) {
        const QTextLine line = layout_->lineAt(i);
        // The part of the selection that lies on this line; lines outside it come out empty and
        // are skipped.
        const int from = std::max(props.selection.start(), line.textStart());
        const int to = std::min(props.selection.end(), line.textStart() + line.textLength());
        if (to <= from) continue;
        const double x0 = line.cursorToX(from), x1 = line.cursorToX(to);
        p.fillRect(QRectF(origin.x() + x0, origin.y() + line.y(), x1 - x0, line.height()),
                   toQColor(props.selectionColor));
      }
    }
    // Drawn after the selection's background so that the glyphs stay on top of it.
    layout_->draw(&p, origin);
    if (props.showCaret) {
      const QRectF caret = caretRect().translated(offset);
      p.fillRect(caret, toQColor(props.caretColor));
    }
    p.restore();
  }

 private:
  std::unique_ptr<QTextLayout> layout_;
  double lineHeight_ = 0;
  double scrollX_ = 0;
};

class EditableView final : public RenderView {
 public:
  EditableProps props;
  std::shared_ptr<EditableHandle> handle;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderEditable>(handle); }
  void updateRender(RenderBox& render) const override { static_cast<RenderEditable&>(render).setProps(props); }
};

// ---------------------------------------------------------------------------
// The field

std::map<const FocusNode*, TextInputClient*>& clients() {
  // Shared by every root in the process. The pointers are not owned: attach enters a field and
  // detach must take it out before the field dies.
  static std::map<const FocusNode*, TextInputClient*> all;
  return all;
}

class TextFieldView final : public StatefulView {
 public:
  TextFieldOptions options;
  std::unique_ptr<StateBase> createState() const override;
};

Qt::InputMethodHints hintsFor(const TextFieldOptions& o, bool obscured) {
  Qt::InputMethodHints h = Qt::ImhNone;
  switch (o.keyboardType) {
    case KeyboardType::emailAddress: h |= Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase; break;
    case KeyboardType::number: h |= Qt::ImhFormattedNumbersOnly; break;
    case KeyboardType::phone: h |= Qt::ImhDialableCharactersOnly; break;
    case KeyboardType::url: h |= Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase; break;
    case KeyboardType::visiblePassword: h |= Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase; break;
    case KeyboardType::multiline: h |= Qt::ImhMultiLine; break;
    case KeyboardType::name: break;
    case KeyboardType::text: break;
  }
  if (o.maxLines != 1) h |= Qt::ImhMultiLine;
  // Added on top of the keyboard type's hints, and taken from the current state, so revealing a
  // password lifts them. They ask the input method to hide the text, not to store it and not to
  // predict from it.
  if (obscured) h |= Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
  return h;
}

Qt::EnterKeyType enterKeyFor(TextInputAction a) {
  switch (a) {
    case TextInputAction::done: return Qt::EnterKeyDone;
    case TextInputAction::next: return Qt::EnterKeyNext;
    case TextInputAction::go: return Qt::EnterKeyGo;
    case TextInputAction::search: return Qt::EnterKeySearch;
    case TextInputAction::send: return Qt::EnterKeySend;
    case TextInputAction::newline: return Qt::EnterKeyReturn;
  }
  return Qt::EnterKeyDefault;
}

// Works on the controller and focus node passed in the options, or on its own where none is
// passed. The listeners and key handler capture this, so each attach needs its detach, made with
// the same options.
class TextFieldState final : public State<TextFieldView>, public TextInputClient, public FormField {
 public:
  void initState() override {
    const auto& o = view().options;
    if (!o.controller) ownController_ = std::make_unique<TextEditingController>();
    if (!o.focusNode) ownFocus_ = std::make_unique<FocusNode>("text field");
    obscured_ = o.obscureText;
    attach();
    form_ = FormState::maybeOf(context());
    if (form_) form_->add(this);
  }

  void didUpdateView(const TextFieldView& old) override {
    const auto& o = view().options;
    if (old.options.controller != o.controller || old.options.focusNode != o.focusNode) {
      // The old options are passed because controller() and focusNode() already answer from the
      // new view; asking them would leave the listeners on the old objects.
      detach(old.options);
      // Own objects are made on demand and kept afterwards, so a field that changes to a passed
      // controller and back finds its own text again.
      if (!o.controller && !ownController_) ownController_ = std::make_unique<TextEditingController>();
      if (!o.focusNode && !ownFocus_) ownFocus_ = std::make_unique<FocusNode>("text field");
      attach();
    }
    // Compared with the old option, not with obscured_; otherwise each rebuild by the parent would
    // undo the user's reveal toggle.
    if (old.options.obscureText != o.obscureText) obscured_ = o.obscureText;
    // A lowered limit holds for later edits; text already present is not shortened here.
    controller().maxLength = o.maxLength;
  }

  void dispose() override {
    // The menu hangs in the root's top layer, not below this field, so it would stay on screen
    // without this.
    hideMenu();
    if (form_) form_->remove(this);
    detach(view().options);
  }

  TextEditingController& controller() const {
    // Relies on initState or didUpdateView having made ownController_ whenever the options carry
    // none.
    return view().options.controller ? *view().options.controller : *ownController_;
  }
  FocusNode& focusNode() const { return view().options.focusNode ? *view().options.focusNode : *ownFocus_; }

  // FormField.
  bool validate() override {
    // From now on every change of text runs the validator again, so an error goes away as soon as
    // the input is right.
    validated_ = true;
    runValidator();
    setState();
    return !error_;
  }
  void reset() override {
    // Takes back the error and the revalidating on change; the text stays as it is.
    validated_ = false;
    error_.reset();
    setState();
  }

  // TextInputClient.
  QVariant inputMethodQuery(Qt::InputMethodQuery query, const QVariant&) const override {
    const auto& o = view().options;
    const TextEditingController& c = controller();
    switch (query) {
      case Qt::ImEnabled: return o.enabled && !o.readOnly;
      case Qt::ImHints: return int(hintsFor(o, obscured_));
      case Qt::ImEnterKeyType: return int(enterKeyFor(o.textInputAction));
      case Qt::ImCursorRectangle: {
        if (!handle_->box) return QRectF();
        // The caret rectangle is local to the render box, and the input method gets it in the
        // root's coordinates to place its own windows.
        return handle_->box->transformToRoot().mapRect(handle_->box->caretRect());
      }
      // Counted from the start of the whole text, which fits ImSurroundingText giving the whole
      // text and not an excerpt.
      case Qt::ImCursorPosition: return c.selection().extent;
      case Qt::ImAnchorPosition: return c.selection().base;
      // A hidden text is not handed to the input method; the same goes for the current selection.
      case Qt::ImSurroundingText: return obscured_ ? QString() : toQ(c.utf16());
      case Qt::ImCurrentSelection: return obscured_ ? QString() : QString::fromStdString(c.selectedText());
      case Qt::ImMaximumTextLength: return o.maxLength ? QVariant(*o.maxLength) : QVariant();
      case Qt::ImReadOnly: return o.readOnly;
      default: return {};
    }
  }

  void inputMethodEvent(const QInputMethodEvent& event) override {
    const auto& o = view().options;
    if (!o.enabled || o.readOnly) return;
    // Without a Cursor attribute the caret goes to the end of the composed text.
    int preeditCursor = int(event.preeditString().size());
    for (const auto& a : event.attributes()) {
      if (a.type == QInputMethodEvent::Cursor) preeditCursor = a.start;
    }
    controller().compose(fromQ(event.commitString()), int(event.replacementStart()), int(event.replacementLength()),
                         fromQ(event.preeditString()), preeditCursor);
    for (const auto& a : event.attributes()) {
      // Handled after compose, since these offsets refer to the text with the commit in it. While
      // text is being composed, the caret compose has set stays.
      if (a.type == QInputMethodEvent::Selection && event.preeditString().isEmpty()) {
        controller().setSelection({a.start, a.start + a.length});
      }
    }
  }

  ViewPtr build(BuildContext& context) override;

 private:
  void attach() {
    listener_ = controller().addListener([this] { textChanged(); });
    controller().maxLength = view().options.maxLength;
    // Recorded at once, so taking on another controller does not count as a change of text and
    // does not call onChanged.
    lastText_ = controller().text();
    FocusNode& node = focusNode();
    focusListener_ = node.addListener([this] {
      if (!focusNode().hasPrimaryFocus()) hideMenu();
      setState();
    });
    node.onKey = [this](const KeyEvent& e) { return handleKey(e); };
    clients()[&node] = this;
  }

  void detach(const TextFieldOptions& o) {
    TextEditingController& c = o.controller ? *o.controller : *ownController_;
    c.removeListener(listener_);
    FocusNode& node = o.focusNode ? *o.focusNode : *ownFocus_;
    node.removeListener(focusListener_);
    node.onKey = nullptr;
    // Another field may have attached to the same node in the meantime; its entry must stay.
    auto it = clients().find(&node);
    if (it != clients().end() && it->second == this) clients().erase(it);
  }

  void textChanged() {
    const std::string now = controller().text();
    // The controller also notifies when only the caret or selection moves. Comparing texts keeps
    // the validator and onChanged for real changes, while the setState below runs either way to
    // redraw the caret.
    const bool changed = now != lastText_;
    lastText_ = now;
    if (changed) {
      hideMenu();
      // Set before the next check, so the very first edit is already validated in this mode.
      if (view().options.autovalidateMode == AutovalidateMode::onUserInteraction) validated_ = true;
      if (validated_ || view().options.autovalidateMode == AutovalidateMode::always) runValidator();
      if (view().options.onChanged) view().options.onChanged(now);
    }
    setState();
  }

  void runValidator() {
    error_.reset();
    if (view().options.validator) error_ = view().options.validator(controller().text());
  }

  void submit() {
    const auto& o = view().options;
    if (o.onSubmitted) o.onSubmitted(controller().text());
    // The callback may have removed this field, for instance by closing its page; its focus node
    // is not to be touched then.
    if (!mounted()) return;
    FocusNode& node = focusNode();
    // Moves the focus only if the node has a manager. For actions other than next and done the
    // focus stays here, so one can go on typing after a search or a sent message.
    if (o.textInputAction == TextInputAction::next && node.manager()) {
      node.manager()->focusNext();
    } else if (o.textInputAction == TextInputAction::done) {
      node.unfocus();
    }
  }

  bool handleKey(const KeyEvent& e) {
    const auto& o = view().options;
    // True means the key is used up, false leaves it to others. Read-only fields still use up
    // editing keys but change nothing.
    if (e.phase == KeyPhase::up || !o.enabled) return false;
    TextEditingController& c = controller();
    const bool ctrl = (e.modifiers & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
    const bool shift = (e.modifiers & Qt::ShiftModifier) != 0;
    const bool editable = !o.readOnly;
    if (ctrl) {
      switch (e.key) {
        case Qt::Key_A: c.selectAll(); return true;
        // Copy and cut do nothing on hidden text, yet the key counts as handled.
        case Qt::Key_C: if (!obscured_) c.copy(); return true;
        case Qt::Key_X: if (!obscured_ && editable) c.cut(); return true;
        case Qt::Key_V: if (editable) c.paste(); return true;
        case Qt::Key_Backspace: if (editable) c.deleteBackward(true); return true;
        case Qt::Key_Delete: if (editable) c.deleteForward(true); return true;
        case Qt::Key_Left: c.moveCaret(-1, shift, true); return true;
        case Qt::Key_Right: c.moveCaret(1, shift, true); return true;
        default: return false;
      }
    }
    switch (e.key) {
      case Qt::Key_Backspace: if (editable) c.deleteBackward(); return true;
      case Qt::Key_Delete: if (editable) c.deleteForward(); return true;
      case Qt::Key_Left: c.moveCaret(-1, shift, false); return true;
      case Qt::Key_Right: c.moveCaret(1, shift, false); return true;
      case Qt::Key_Home: case Qt::Key_Up: c.moveToEdge(false, shift); return true;
      case Qt::Key_End: case Qt::Key_Down: c.moveToEdge(true, shift); return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Enter breaks the line only if the field has several lines and its action is newline; a
        // multi-line field with the action send submits.
        if (o.maxLines != 1 && o.textInputAction == TextInputAction::newline) {
          if (editable) c.insert(std::string("\n"));
        } else {
          submit();
        }
        return true;
      // Left to others, such as focus traversal or a dialog that closes on Escape.
      case Qt::Key_Escape:
      case Qt::Key_Tab:
      case Qt::Key_Backtab: return false;
      default: break;
    }
    // Control characters are not text. The cast matters where char is signed: "é" begins with byte
    // 0xC3, which would be negative there and fail the comparison with 0x20.
    if (!e.text.empty() && static_cast<unsigned char>(e.text[0]) >= 0x20 && e.text[0] != 0x7f) {
      if (editable) c.insert(e.text);
      return true;
    }
    return false;
  }

  void showMenu() {
    ViewRoot* root = context().root();
    if (!root || !handle_->box) return;
    // menu_ holds a single id, so an open menu goes before a new one is made.
    hideMenu();
    const QRectF at = handle_->box->transformToRoot().mapRect(QRectF(QPointF(), handle_->box->size()));
    TextEditingController* c = &controller();
    auto act = [this](std::function<void()> f) {
      return async::whileAlive(lifetime(), [this, f] {
        f();
        // Copy and select all leave the text unchanged, so textChanged would not close the menu.
        // After cut or paste it may be closed already, and this call then does nothing.
        hideMenu();
      });
    };
    std::vector<ViewPtr> buttons;
    BuildContext& ctx = context();
    const bool hasSelection = !c->selection().collapsed();
    const bool editable = !view().options.readOnly;
    // Buttons follow the same rules as the keys: no cut or copy of hidden text, and no cut or
    // paste in a read-only field.
    if (hasSelection && !obscured_ && editable) {
      buttons.push_back(textButton(toolkitText(ctx, ToolkitText::cut), {.onPressed = act([c] { c->cut(); })}));
    }
    if (hasSelection && !obscured_) {
      buttons.push_back(textButton(toolkitText(ctx, ToolkitText::copy), {.onPressed = act([c] { c->copy(); })}));
    }
    if (editable) {
      buttons.push_back(textButton(toolkitText(ctx, ToolkitText::paste), {.onPressed = act([c] { c->paste(); })}));
    }
    buttons.push_back(textButton(toolkitText(ctx, ToolkitText::selectAll), {.onPressed = act([c] { c->selectAll(); })}));
    const ThemeData& t = Theme::of(ctx);
    ViewPtr bar = box({.padding = EdgeInsets::all(4),
                       .decoration = BoxDecoration{.color = t.colorScheme.surfaceContainerHigh,
                                                   .borderRadius = BorderRadius::circular(8),
                                                   .boxShadow = {BoxShadow{.color = 0x40000000, .offset = {0, 2},
                                                                           .blurRadius = 6}}}},
                      row(std::move(buttons), {.mainAxisSize = MainAxisSize::min}));
    // The bar starts 56 above the field but not above the window: a field at 40 would give -16,
    // which becomes 0. The layer lies outside the field's own subtree, so the theme is wrapped
    // around it explicitly.
    menu_ = root->addTopLayer(positioned({.left = at.left(), .top = std::max(0.0, at.top() - 56)},
                                         theme(t, semantics({.role = "menu"}, bar))));
  }

  void hideMenu() {
    // Zero stands for no menu, which makes repeated calls harmless.
    if (!menu_) return;
    // The context is asked for its root only while the field is mounted; otherwise just the id is
    // forgotten.
    if (ViewRoot* root = mounted() ? context().root() : nullptr) root->removeTopLayer(menu_);
    menu_ = 0;
  }

  std::unique_ptr<TextEditingController> ownController_;
  std::unique_ptr<FocusNode> ownFocus_;
  // Lives as long as the state, so each build passes on the same handle and the gestures find the
  // current box.
  std::shared_ptr<EditableHandle> handle_ = std::make_shared<EditableHandle>();
  int listener_ = 0, focusListener_ = 0;
  // Starts from the option and is then flipped by the reveal button.
  bool obscured_ = false;
  bool validated_ = false;
  std::optional<std::string> error_;
  std::string lastText_;
  FormState* form_ = nullptr;
  int menu_ = 0;
};

std::unique_ptr<StateBase> TextFieldView::createState() const { return std::make_unique<TextFieldState>(); }

ViewPtr TextFieldState::build(BuildContext& context) {
  const auto& o = view().options;
  const ThemeData& t = Theme::of(context);
  const ColorScheme& cs = t.colorScheme;
  const InputDecorationTheme& look = t.inputDecorationTheme;
  const Color errorColor = look.errorColor.value_or(cs.error);
  const Color focusColor = look.focusedBorderColor.value_or(cs.primary);
  const Color quietColor = look.hintColor.value_or(cs.onSurfaceVariant);
  const TextEditingController& c = controller();
  FocusNode& node = focusNode();
  node.canRequestFocus = o.enabled;
  const bool focused = node.hasPrimaryFocus();
  // The validator's message comes before the one given in the decoration.
  const std::optional<std::string> error = error_ ? error_ : o.decoration.errorText;

  TextStyle style = o.style.value_or(t.textTheme.bodyLarge);
  // The theme's text colour applies only without a style of the caller's; the fading of a disabled
  // field applies to both.
  if (!o.style) style.color = look.textColor.value_or(cs.onSurface);
  if (!o.enabled) style.color = style.color.withOpacity(look.disabledOpacity);

  EditableProps props;
  const std::u16string& raw = c.utf16();
  // One bullet per UTF-16 unit, not per visible character, so offsets in the bullets equal offsets
  // in the text: "a👍" shows three. Selection, caret and taps then need no translation.
  props.display = obscured_ ? QString(qsizetype(raw.size()), QChar(0x2022)) : toQ(raw);
  props.selection = c.selection();
  props.composing = c.composing();
  props.style = style;
  props.caretColor = error ? errorColor : focusColor;
  props.selectionColor = look.selectionColor.value_or(focusColor.withOpacity(0.4));
  props.showCaret = focused && props.selection.collapsed() && !o.readOnly;
  props.maxLines = std::max(1, o.maxLines);
  auto editable = std::make_shared<EditableView>();
  editable->props = props;
  editable->handle = handle_;

  std::vector<ViewPtr> inner;
  // Composed text is part of raw, so the hint goes away with the first letter being composed. It
  // is put in before the editable and so lies beneath it.
  if (raw.empty() && !o.decoration.hintText.empty()) {
    TextStyle hint = style;
    hint.color = quietColor;
    inner.push_back(positionedFill(text(o.decoration.hintText, hint, {.maxLines = 1, .ellipsis = true})));
  }
  Gestures g;
  g.behavior = HitTestBehavior::opaque;
  // The handlers ask view() and the handle when they run rather than keep values from this build,
  // since options and render box may change in between.
  g.onTapUp = [this](const TapDetails& d) {
    if (!view().options.enabled) return;
    focusNode().requestFocus();
    if (handle_->box) controller().setSelection(TextSelection::caret(handle_->box->indexAt(d.localPosition)));
    hideMenu();
  };
  g.onDoubleTap = [this] {
    if (!view().options.enabled) return;
    focusNode().requestFocus();
    // Selecting a word in hidden text would show where its words begin and end, so all of it is
    // selected. A double tap brings no position, hence the caret's offset in the other case.
    if (obscured_) controller().selectAll();
    else controller().selectWordAt(controller().selection().extent);
  };
  g.onLongPress = [this](const TapDetails& d) {
    if (!view().options.enabled) return;
    focusNode().requestFocus();
    if (handle_->box && !obscured_) controller().selectWordAt(handle_->box->indexAt(d.localPosition));
    showMenu();
  };
  g.onPanStart = [this](const DragDetails& d) {
    if (!view().options.enabled || !handle_->box) return;
    focusNode().requestFocus();
    // This caret becomes the base that onPanUpdate keeps: dragging from offset 5 back to 2 gives
    // base 5 and extent 2.
    controller().setSelection(TextSelection::caret(handle_->box->indexAt(d.localPosition)));
  };
  g.onPanUpdate = [this](const DragDetails& d) {
    if (!handle_->box) return;
    controller().setSelection({controller().selection().base, handle_->box->indexAt(d.localPosition)});
  };
  inner.push_back(editable);
  ViewPtr field = gestureDetector(std::move(g), stack(std::move(inner)));

  std::vector<ViewPtr> rowParts;
  if (o.decoration.prefixIcon) rowParts.push_back(icon(*o.decoration.prefixIcon, {.size = 20}));
  rowParts.push_back(expanded(field));
  if (o.decoration.suffix) rowParts.push_back(o.decoration.suffix);
  if (o.revealToggle) {
    const bool hidden = obscured_;
    rowParts.push_back(iconButton(hidden ? icons::visibility : icons::visibilityOff,
                                  {.onPressed = [this] { setState([&] { obscured_ = !obscured_; }); },
                                   .tooltip = toolkitText(context, hidden ? ToolkitText::showPassword
                                                                          : ToolkitText::hidePassword),
                                   .iconSize = 20}));
  }
  // An error outranks focus in the colour; focus still shows then, by the thicker border.
  const Color borderColor = error ? errorColor : focused ? focusColor : look.borderColor.value_or(cs.outline);
  const double borderWidth = focused ? 2 : 1;
  BoxDecoration d{.color = o.decoration.filled ? std::optional<Color>(o.decoration.fillColor.value_or(
                                                     look.fillColor.value_or(cs.surfaceContainerHighest)))
                                               : std::nullopt,
                  .borderRadius = BorderRadius::circular(o.decoration.outlined ? o.decoration.borderRadius : 0)};
  if (o.decoration.outlined) d.border = Border::all({borderColor, borderWidth});
  else d.border = Border{.bottom = BorderSide{borderColor, borderWidth}};
  ViewPtr boxed = box({.padding = EdgeInsets{o.decoration.prefixIcon ? 12.0 : 16.0, 4,
                                             o.revealToggle || o.decoration.suffix ? 4.0 : 16.0, 4},
                       .decoration = d, .constraints = BoxConstraints{0, kInfinity, look.minHeight, kInfinity}},
                      iconColor(quietColor, row(std::move(rowParts), {.gap = 12})));

  std::vector<ViewPtr> parts;
  if (!o.decoration.labelText.empty()) {
    TextStyle label = t.textTheme.bodySmall;
    label.color = error ? errorColor : focused ? focusColor : quietColor;
    parts.push_back(text(o.decoration.labelText, label));
  }
  parts.push_back(boxed);
  // The error takes the helper text's place rather than joining it.
  if (error || !o.decoration.helperText.empty()) {
    TextStyle small = t.textTheme.bodySmall;
    small.color = error ? errorColor : quietColor;
    parts.push_back(padding({16, 0, 16, 0}, text(error ? *error : o.decoration.helperText, small)));
  }
  // Assistive tools get a hidden text as asterisks, so its length is told but not its content. The
  // hint text serves as the label where there is none.
  SemanticsData data{.role = "textField",
                     .label = o.decoration.labelText.empty() ? o.decoration.hintText : o.decoration.labelText,
                     .value = obscured_ ? std::string(raw.size(), '*') : c.text(),
                     .hint = error.value_or(""),
                     .disabled = !o.enabled};
  ViewPtr body = semantics(data, column(std::move(parts), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                           .mainAxisSize = MainAxisSize::min, .gap = 4}));
  return focus({.node = &node, .onKey = node.onKey, .autofocus = o.autofocus, .canRequestFocus = o.enabled}, body);
}

}  // namespace

ViewPtr textField(TextFieldOptions options) {
  auto v = std::make_shared<TextFieldView>();
  v->options = std::move(options);
  return v;
}

TextInputClient* focusedTextInputClient(ViewRoot& root) {
  FocusNode* node = root.focusManager().primaryFocus();
  if (!node) return nullptr;
  // The focused node may belong to something other than a text field; it then has no entry, and
  // the answer is null just as with no focus at all.
  auto it = clients().find(node);
  return it == clients().end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Form

bool FormState::validate() {
  bool ok = true;
  auto copy = fields_;
  // The field comes first in the expression: with ok in front, the first failure would
  // short-circuit the rest, and later fields would not show their errors.
  for (FormField* f : copy) ok = f->validate() && ok;
  return ok;
}

void FormState::reset() {
  // Copied, as in validate, so that a field joining or leaving meanwhile does not disturb the
  // loop.
  auto copy = fields_;
  for (FormField* f : copy) f->reset();
}

void FormState::initState() {
  // Connects the caller's key to this state, so the form can be reached from outside; a form
  // without a key works as well.
  if (view().key) view().key->state_ = this;
}

void FormState::dispose() {
  // Cleared only if the key still points here, as another form may have taken over the same key.
  if (view().key && view().key->state_ == this) view().key->state_ = nullptr;
}

ViewPtr FormState::build(BuildContext&) { return view().child; }

ViewPtr form(FormKey* key, ViewPtr child) {
  auto v = std::make_shared<FormView>();
  v->key = key;
  v->child = std::move(child);
  return v;
}

}  // namespace selvane::ui
