/*
 * Drives a view tree without a real window, for tests that move time by hand. mount() builds the
 * root and pump() runs microtasks, timers and at most one frame; the gesture helpers send pointer
 * events stamped with the scheduler's clock and pump around them. Finders walk the element tree,
 * and rectOf() turns a found element into root coordinates for the gestures. Nearly everything but
 * setMedia() and pump() relies on mount() having been called first.
 */
#include "toolkit/host/tester.h"

#include <QFileInfo>
#include <QImage>
#include <map>
#include <stdexcept>

#include "toolkit/host/trackpad_pinch.h"
#include "toolkit/host/window_host.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/native_window.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {

namespace {

// Visits a parent before its children, so finder results come in tree order and one() picks the
// outermost or earliest match.
void walk(Element& e, const std::function<void(Element&)>& visit) {
  visit(e);
  e.visitChildren([&](Element& c) { walk(c, visit); });
}

}  // namespace

// Records where the views put native windows; the windows themselves stay
// where they are (there is no window to be a child of).
class Tester::NativeWindows final : public NativeWindowHost {
 public:
  void place(QWindow& window, const QRectF& rect) override { rects[&window] = rect; }
  void release(QWindow& window) override { rects.erase(&window); }
  std::map<const QWindow*, QRectF> rects;
};

Tester::Tester(QSizeF size, double devicePixelRatio) : nativeWindows_(std::make_unique<NativeWindows>()) {
  installFonts();
  media_.size = size;
  media_.devicePixelRatio = devicePixelRatio;
}

// The pinch goes first because its callback dispatches into root_. The root goes before
// nativeWindows_, to which it holds a plain pointer.
Tester::~Tester() {
  pinch_.reset();
  root_.reset();
}

// None when the window was not placed or has been released since.
std::optional<QRectF> Tester::nativeWindowRect(const QWindow* window) const {
  auto found = nativeWindows_->rects.find(window);
  if (found == nativeWindows_->rects.end()) return std::nullopt;
  return found->second;
}

// Kept even before mount(), which hands media_ to the new root.
void Tester::setMedia(MediaData media) {
  media_ = std::move(media);
  if (root_) root_->setMedia(media_);
}

// The first call creates the root; later ones give the existing root a new view, so the tree is
// updated in place of being rebuilt from scratch by a new ViewRoot.
void Tester::mount(ViewPtr view) {
  if (!root_) {
    root_ = std::make_unique<ViewRoot>(std::move(view), media_);
    root_->setNativeWindowHost(nativeWindows_.get());
  } else {
    root_->setView(std::move(view));
  }
  pump();
}

// Microtasks run before time moves, after the timers and after the frame, so work queued by one
// stage is done before the next. The whole span passes in one go: a long span still draws at most
// one frame here, so step through an animation with several calls.
void Tester::pump(std::chrono::microseconds span) {
  if (!root_) return;
  scheduler_.flushMicrotasks();
  if (span.count() > 0) scheduler_.advance(span);
  scheduler_.flushMicrotasks();
  if (root_->hasScheduledFrame()) root_->drawFrame();
  scheduler_.flushMicrotasks();
}

// Pumps frame by frame until no frame is scheduled. The limit is in scheduler time, and an endless
// animation runs into it and throws. The count leaves out a frame drawn by the first pump().
int Tester::settle(std::chrono::milliseconds limit) {
  const auto end = scheduler_.now() + limit;
  int frames = 0;
  pump();
  while (root_->hasScheduledFrame()) {
    if (scheduler_.now() >= end) throw std::runtime_error("settle: frames still scheduled after the limit");
    const int before = root_->frameCount();
    pump(kFrameInterval);
    frames += root_->frameCount() - before;
  }
  return frames;
}

std::vector<Element*> Tester::findByType(const std::string& typeName) const {
  std::vector<Element*> out;
  walk(*root_->rootElement(), [&](Element& e) {
    if (e.view().typeName() == typeName) out.push_back(&e);
  });
  return out;
}

std::vector<Element*> Tester::findByText(const std::string& text) const {
  std::vector<Element*> out;
  walk(*root_->rootElement(), [&](Element& e) {
    RenderBox* box = e.renderObject();
    // An element can return a box that belongs to another element; requiring the box's own element
    // keeps one paragraph from being found again through its wrappers.
    if (!box || box->element != &e || box->debugName() != "RenderParagraph") return;
    SemanticsData d;
    box->describeSemantics(d);
    if (d.label == text) out.push_back(&e);
  });
  return out;
}

std::vector<Element*> Tester::findByKey(const Key& key) const {
  std::vector<Element*> out;
  walk(*root_->rootElement(), [&](Element& e) {
    if (e.view().key == key) out.push_back(&e);
  });
  return out;
}

// Like findByText() but for boxes of any kind, so a paragraph with this label matches too.
std::vector<Element*> Tester::findBySemanticsLabel(const std::string& label) const {
  std::vector<Element*> out;
  walk(*root_->rootElement(), [&](Element& e) {
    RenderBox* box = e.renderObject();
    if (!box || box->element != &e) return;
    SemanticsData d;
    box->describeSemantics(d);
    if (d.label == label) out.push_back(&e);
  });
  return out;
}

Element* Tester::one(const std::vector<Element*>& found) const {
  if (found.empty()) throw std::runtime_error("finder found nothing");
  return found.front();
}

RenderBox& Tester::renderOf(Element* element) const {
  RenderBox* box = element ? element->renderObject() : nullptr;
  if (!box) throw std::runtime_error("element has no render box");
  return *box;
}

// The local rectangle (0, 0, size) mapped to the root; under a rotation this is the bounding
// rectangle. It reflects the last layout, so pump after a change.
QRectF Tester::rectOf(Element* element) const {
  RenderBox& box = renderOf(element);
  return box.transformToRoot().mapRect(QRectF(QPointF(), box.size()));
}

QPointF Tester::centerOf(Element* element) const { return rectOf(element).center(); }

std::chrono::microseconds Tester::stamp() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(scheduler_.now().time_since_epoch());
}

// Delivers the event and runs the microtasks it queued, but neither moves time nor draws; callers
// pump for that.
void Tester::send(PointerPhase phase, QPointF at, int pointer, PointerKind kind) {
  PointerEvent e;
  e.phase = phase;
  e.pointer = pointer;
  e.kind = kind;
  e.position = at;
  e.timeStamp = stamp();
  e.buttons = phase == PointerPhase::up || phase == PointerPhase::cancel ? 0 : 1;
  root_->dispatchPointer(e);
  scheduler_.flushMicrotasks();
}

void Tester::down(QPointF at, int pointer, PointerKind kind) {
  positions_[pointer] = at;
  send(PointerPhase::down, at, pointer, kind);
}
void Tester::move(QPointF to, int pointer, PointerKind kind) {
  positions_[pointer] = to;
  send(PointerPhase::move, to, pointer, kind);
}
// Released where down() or move() last put the pointer; the entry is then erased, so the next
// gesture starts afresh.
void Tester::up(int pointer, PointerKind kind) {
  send(PointerPhase::up, positions_[pointer], pointer, kind);
  positions_.erase(pointer);
}
void Tester::cancel(int pointer, PointerKind kind) {
  send(PointerPhase::cancel, positions_[pointer], pointer, kind);
  positions_.erase(pointer);
}

void Tester::tap(QPointF at) {
  down(at);
  pump(std::chrono::milliseconds(50));
  up();
  pump();
}

void Tester::longPress(QPointF at) {
  down(at);
  pump(std::chrono::milliseconds(600));
  up();
  pump();
}

// Evenly spaced moves, with time and a possible frame before each: an offset of 100 in 4 steps
// moves to 25, 50, 75 and 100. The last move lands on from + offset.
void Tester::drag(QPointF from, QPointF offset, int steps, std::chrono::milliseconds stepTime) {
  down(from);
  for (int i = 1; i <= steps; ++i) {
    pump(stepTime);
    move(from + offset * (double(i) / steps));
  }
  up();
  pump();
}

// `speed` is in pixels a second: 500 pixels at 1000 take 500000 µs, so 10 steps of 50 pixels,
// 50000 µs apart. Time is advanced without drawing, and the release carries the last move's time
// stamp, so no pause slows the fling.
void Tester::fling(QPointF from, QPointF offset, double speed) {
  const double distance = std::hypot(offset.x(), offset.y());
  const int steps = 10;
  const auto total = std::chrono::microseconds(static_cast<long long>(distance / std::max(1.0, speed) * 1e6));
  // At least 1 µs, so that time stamps keep increasing even for a tiny distance or a huge speed.
  const auto step = std::max(std::chrono::microseconds(1), total / steps);
  down(from);
  for (int i = 1; i <= steps; ++i) {
    scheduler_.advance(step);
    move(from + offset * (double(i) / steps));
  }
  up();
  pump();
}

// Two pointers on a horizontal line around the centre. With centre x 200, a span from 100 to 200
// starts at 150 and 250 and ends at 100 and 300. Both move within the same time stamp.
void Tester::pinch(QPointF center, double startSpan, double endSpan, int steps) {
  auto at = [&](double span, int sign) { return center + QPointF(sign * span / 2, 0); };
  down(at(startSpan, -1), 1);
  down(at(startSpan, 1), 2);
  for (int i = 1; i <= steps; ++i) {
    pump(std::chrono::milliseconds(16));
    const double span = startSpan + (endSpan - startSpan) * i / steps;
    move(at(span, -1), 1);
    move(at(span, 1), 2);
  }
  up(1);
  up(2);
  pump();
}

void Tester::scroll(QPointF at, QPointF delta) {
  PointerEvent e;
  e.phase = PointerPhase::scroll;
  e.kind = PointerKind::mouse;
  e.pointer = 0;
  e.position = at;
  e.scrollDelta = delta;
  e.scrollNotches = delta / kWheelNotchPixels;
  e.timeStamp = stamp();
  root_->dispatchPointer(e);
  pump();
}

// Takes Qt's wheel units, 120 a notch and positive away from the user. The sign is turned, so (0,
// 120) becomes -1 notch, while scroll() takes its delta in pixels with the sign as given.
void Tester::wheel(QPointF at, QPointF angleDelta) {
  PointerEvent e;
  e.phase = PointerPhase::scroll;
  e.kind = PointerKind::mouse;
  e.pointer = 0;
  e.position = at;
  e.scrollNotches = -angleDelta / 120.0;
  e.scrollDelta = e.scrollNotches * kWheelNotchPixels;
  e.timeStamp = stamp();
  root_->dispatchPointer(e);
  pump();
}

void Tester::beginTrackpadPinch(QPointF at) {
  if (!pinch_) {
    // The pinch object turns trackpad input into pointer events; this callback delivers them as
    // send() does, followed by the microtasks.
    pinch_ = std::make_unique<TrackpadPinch>([this](const PointerEvent& e) {
      root_->dispatchPointer(e);
      scheduler_.flushMicrotasks();
    });
  }
  pinch_->begin(at, stamp());
  pump();
}

void Tester::trackpadZoom(double delta, QPointF at) {
  // pinch_ stays in place after endTrackpadPinch(), so this begins a gesture by itself only before
  // the first one.
  if (!pinch_) {
    beginTrackpadPinch(at);
  }
  pinch_->zoom(delta, at, stamp());
  pump();
}

void Tester::endTrackpadPinch() {
  if (pinch_) pinch_->end(stamp());
  pump();
}

void Tester::hover(QPointF at) {
  send(PointerPhase::hover, at, 0, PointerKind::mouse);
  pump();
}

void Tester::exitHover() {
  send(PointerPhase::exit, {}, 0, PointerKind::mouse);
  pump();
}

bool Tester::sendKey(const KeyEvent& event) {
  const bool used = root_->dispatchKey(event);
  pump();
  return used;
}

// Returns whether the key press was used; the release's answer is dropped. sendKey() pumps, so a
// frame can be drawn between the two.
bool Tester::pressKey(int key, int modifiers, const std::string& text) {
  const bool used = sendKey(KeyEvent{KeyPhase::down, key, modifiers, text});
  sendKey(KeyEvent{KeyPhase::up, key, modifiers, text});
  return used;
}

// Pumps once, so pending changes show in the image; an animation still running is caught as it
// stands.
QImage Tester::render() {
  pump();
  return root_->frame();
}

bool Tester::savePng(const std::string& path) { return render().save(QString::fromStdString(path), "PNG"); }

// None means a match, otherwise the text says why not. On a mismatch the rendered image is saved
// beside the golden one: "shots/button.png" gives "shots/button.actual.png".
std::optional<std::string> Tester::compareGolden(const std::string& path, int tolerance, int maxBadPixels) {
  const QImage actual = render().convertToFormat(QImage::Format_ARGB32);
  const QString file = QString::fromStdString(path);
  const QImage expected = QImage(file).convertToFormat(QImage::Format_ARGB32);
  auto writeActual = [&] {
    QFileInfo info(file);
    actual.save(info.path() + "/" + info.completeBaseName() + ".actual.png", "PNG");
  };
  if (expected.isNull()) {
    writeActual();
    return "no golden image at " + path;
  }
  // Checked before the pixel loop, which uses the actual image's width and height to index both
  // images.
  if (expected.size() != actual.size()) {
    writeActual();
    return "size differs";
  }
  int bad = 0;
  for (int y = 0; y < actual.height(); ++y) {
    auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
    auto* b = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
    for (int x = 0; x < actual.width(); ++x) {
      // A pixel counts once, however many channels differ. With tolerance 2, 100 against 102
      // passes and 100 against 103 is bad.
      if (std::abs(qRed(a[x]) - qRed(b[x])) > tolerance || std::abs(qGreen(a[x]) - qGreen(b[x])) > tolerance ||
          std::abs(qBlue(a[x]) - qBlue(b[x])) > tolerance || std::abs(qAlpha(a[x]) - qAlpha(b[x])) > tolerance) {
        ++bad;
      }
    }
  }
  if (bad > maxBadPixels) {
    writeActual();
    return std::to_string(bad) + " pixels differ";
  }
  return std::nullopt;
}

}  // namespace selvane::ui
