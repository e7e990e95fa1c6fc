#include "toolkit/host/window_host.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTouchEvent>
#include <QWheelEvent>
#include <chrono>

#include "toolkit/async/timer.h"
#include "toolkit/core/freed_memory.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/host/desktop_appearance.h"
#include "toolkit/host/trackpad_pinch.h"
#include "toolkit/host/window_accessibility.h"
#include "toolkit/ui/core/native_window.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/input/focus.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/path_raster.h"
#include "toolkit/ui/text/text.h"
#include "toolkit/ui/text/text_field.h"

namespace selvane::ui {

namespace {

constexpr int kMousePointer = 1;
constexpr int kTouchPointerBase = 100;
// How long the window shows the same picture before the view root lets its
// own copy go (the backing store keeps what is on screen).
constexpr async::Duration kFrameRest = std::chrono::seconds(2);

Qt::CursorShape toQtCursor(MouseCursor c) {
  switch (c) {
    case MouseCursor::click: return Qt::PointingHandCursor;
    case MouseCursor::grab: return Qt::OpenHandCursor;
    case MouseCursor::grabbing: return Qt::ClosedHandCursor;
    case MouseCursor::text: return Qt::IBeamCursor;
    case MouseCursor::forbidden: return Qt::ForbiddenCursor;
    case MouseCursor::resizeLeftRight: return Qt::SizeHorCursor;
    case MouseCursor::resizeUpDown: return Qt::SizeVerCursor;
    case MouseCursor::defer:
    case MouseCursor::basic: break;
  }
  return Qt::ArrowCursor;
}

std::chrono::microseconds stampOf(const QInputEvent& e) { return std::chrono::milliseconds(e.timestamp()); }

// Native windows of views (native_window.h) become children of this window.
class ChildWindows final : public NativeWindowHost {
 public:
  explicit ChildWindows(QWindow& parent) : parent_(parent) {}
  void place(QWindow& window, const QRectF& rect) override {
    if (window.parent() != &parent_) window.setParent(&parent_);
    window.setGeometry(rect.toAlignedRect());
    if (!window.isVisible()) window.show();
  }
  void release(QWindow& window) override {
    window.hide();
    if (window.parent() == &parent_) window.setParent(nullptr);
  }

 private:
  QWindow& parent_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The window

class WindowHost::Window final : public QRasterWindow {
 public:
  Window(WindowHost& host, ViewPtr app, const WindowOptions& options) : host_(host) {
    installFonts();
    resize(options.size);
    setTitle(QString::fromStdString(options.title));
    if (options.customCaption) setFlag(Qt::FramelessWindowHint);
    frameless_ = options.customCaption;
    MediaData media;
    media.size = QSizeF(options.size);
    media.devicePixelRatio = devicePixelRatio();
    media.platform = options.platform.value_or(TargetPlatform::linux);
    media.locale = options.locale;
    root_ = std::make_unique<ViewRoot>(std::move(app), media);
    root_->setNativeWindowHost(&childWindows_);
    accessibility_ = std::make_unique<WindowAccessibility>(*this, *root_);
    // Only the repainted part of the frame goes to the screen.
    root_->onFrame = [this](const QImage&) {
      const double dpr = root_->media().devicePixelRatio;
      const QRectF damage(root_->lastDamage());
      update(QRectF(damage.topLeft() / dpr, damage.size() / dpr).toAlignedRect());
      syncInputMethod();
      accessibility_->frameDrawn();
      lastFrameAt_ = async::now();
      if (!restTimer_.isActive()) restAfter(kFrameRest);
    };
    QObject::connect(this, &QWindow::windowStateChanged, this, [this](Qt::WindowState) { statesChanged(); });
    QObject::connect(this, &QWindow::visibilityChanged, this, [this](QWindow::Visibility) { statesChanged(); });
    QObject::connect(this, &QWindow::screenChanged, this, [this](QScreen*) { syncMedia(); });
  }

  ~Window() override {
    // The window's own teardown emits state signals: nobody listens by then.
    QObject::disconnect(this, nullptr, this, nullptr);
    restTimer_.cancel();
    accessibility_.reset();
    root_.reset();
  }

  ViewRoot& root() { return *root_; }

  // Qt's application object lists a window through its accessible root.
  QAccessibleInterface* accessibleRoot() const override {
    return QAccessible::queryAccessibleInterface(const_cast<Window*>(this));
  }

  void updateMedia(const std::function<void(MediaData&)>& change) {
    MediaData m = root_->media();
    change(m);
    root_->setMedia(m);
  }

 protected:
  void exposeEvent(QExposeEvent* e) override {
    syncMedia();
    QRasterWindow::exposeEvent(e);
  }
  void resizeEvent(QResizeEvent* e) override {
    syncMedia();
    QRasterWindow::resizeEvent(e);
  }

  void paintEvent(QPaintEvent*) override {
    syncMedia();
    // The frame may be older than the window size for a moment after a
    // resize; the next frame catches up.
    if (root_->frameCount() == 0 || root_->frame().isNull()) root_->drawFrame();
    QImage frame = root_->frame();
    frame.setDevicePixelRatio(root_->media().devicePixelRatio);
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(QPoint(), size()),
               root_->media().platformBrightness == Brightness::dark ? QColor(0xFF101214) : QColor(Qt::white));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(QPointF(0, 0), frame);
  }

  // The back button is the back key, wherever it is pressed; it is no
  // press for the views.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::BackButton) {
      handleBackKey(*root_);
      return;
    }
    if (buttons_ == 0 && startResizeAt(*e)) return;
    if (buttons_ == 0) pointer(PointerPhase::down, *e, e->position());
    buttons_ = int(e->buttons() & ~Qt::BackButton);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::BackButton) return;
    buttons_ = int(e->buttons() & ~Qt::BackButton);
    if (buttons_ == 0) pointer(PointerPhase::up, *e, e->position());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (buttons_ != 0) {
      pointer(PointerPhase::move, *e, e->position());  // the root turns it into a hover as well
    } else {
      pointer(PointerPhase::hover, *e, e->position());
    }
    updateCursor(e->position());
  }
  // Qt sends a press as well; the recognisers count taps themselves.
  void mouseDoubleClickEvent(QMouseEvent*) override {}

  void wheelEvent(QWheelEvent* e) override {
    PointerEvent p;
    p.phase = PointerPhase::scroll;
    p.pointer = kMousePointer;
    p.position = e->position();
    p.timeStamp = stampOf(*e);
    // Positive angles turn the wheel away from the user (content moves
    // down); our scroll delta is positive when content moves up.
    // Trackpads report pixels; wheels only angles.
    if (!e->pixelDelta().isNull()) {
      p.kind = PointerKind::trackpad;
      p.scrollDelta = -QPointF(e->pixelDelta());
    } else {
      p.kind = PointerKind::mouse;
      p.scrollDelta = -QPointF(e->angleDelta()) / 120.0 * kWheelNotchPixels;
    }
    p.scrollNotches = wheelNotches(*e);
    root_->dispatchPointer(p);
  }

  void enter(const QEnterEvent* e) {
    PointerEvent p;
    p.phase = PointerPhase::hover;
    p.kind = PointerKind::mouse;
    p.pointer = kMousePointer;
    p.position = e->position();
    p.timeStamp = stampOf(*e);
    root_->dispatchPointer(p);
  }
  void leave() {
    PointerEvent p;
    p.phase = PointerPhase::exit;
    p.kind = PointerKind::mouse;
    p.pointer = kMousePointer;
    root_->dispatchPointer(p);
  }

  void touchEvent(QTouchEvent* e) override {
    if (e->type() == QEvent::TouchCancel) {
      root_->cancelPointers();
      return;
    }
    for (const QEventPoint& point : e->points()) {
      PointerPhase phase;
      switch (point.state()) {
        case QEventPoint::Pressed: phase = PointerPhase::down; break;
        case QEventPoint::Released: phase = PointerPhase::up; break;
        case QEventPoint::Updated: phase = PointerPhase::move; break;
        default: continue;
      }
      PointerEvent p;
      p.phase = phase;
      p.kind = PointerKind::touch;
      p.pointer = kTouchPointerBase + point.id();
      p.position = point.position();
      p.timeStamp = stampOf(*e);
      p.buttons = phase == PointerPhase::up ? 0 : 1;
      root_->dispatchPointer(p);
    }
  }

  void keyPressEvent(QKeyEvent* e) override { key(*e, e->isAutoRepeat() ? KeyPhase::repeat : KeyPhase::down); }
  void keyReleaseEvent(QKeyEvent* e) override {
    if (!e->isAutoRepeat()) key(*e, KeyPhase::up);
  }

  void focusInEvent(QFocusEvent*) override {
    if (root_->lifecycle() != AppLifecycle::paused) root_->setLifecycle(AppLifecycle::resumed);
  }
  void focusOutEvent(QFocusEvent*) override {
    // A press that loses its window is never a tap.
    root_->cancelPointers();
    buttons_ = 0;
    if (root_->lifecycle() == AppLifecycle::resumed) root_->setLifecycle(AppLifecycle::inactive);
  }

  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::UngrabMouse:
        root_->cancelPointers();
        buttons_ = 0;
        break;
      case QEvent::Enter: enter(static_cast<QEnterEvent*>(e)); break;
      case QEvent::NativeGesture:
        if (nativeGesture(*static_cast<QNativeGestureEvent*>(e))) return true;
        break;
      case QEvent::Leave: leave(); break;
      case QEvent::InputMethodQuery: answer(*static_cast<QInputMethodQueryEvent*>(e)); return true;
      case QEvent::InputMethod: {
        if (TextInputClient* client = focusedTextInputClient(*root_)) {
          try {
            client->inputMethodEvent(*static_cast<QInputMethodEvent*>(e));
          } catch (...) {
            reportUncaught("input method event", std::current_exception());
          }
        }
        e->accept();
        return true;
      }
      default: break;
    }
    return QRasterWindow::event(e);
  }

 private:
  // The wheel's turn in notches, signed like the scroll delta; a trackpad
  // that reports no angle counts its pixels.
  static QPointF wheelNotches(const QWheelEvent& e) {
    if (!e.angleDelta().isNull()) return -QPointF(e.angleDelta()) / 120.0;
    return -QPointF(e.pixelDelta()) / kWheelNotchPixels;
  }

  // A trackpad pinch reaches the views as two pointers (TrackpadPinch).
  bool nativeGesture(const QNativeGestureEvent& e) {
    const auto stamp = stampOf(e);
    switch (e.gestureType()) {
      case Qt::BeginNativeGesture: return true;  // the zoom steps begin the pinch
      case Qt::ZoomNativeGesture: pinch_.zoom(e.value(), e.position(), stamp); return true;
      case Qt::EndNativeGesture: pinch_.end(stamp); return true;
      default: return false;
    }
  }

  void pointer(PointerPhase phase, const QMouseEvent& e, QPointF at) {
    PointerEvent p;
    p.phase = phase;
    p.kind = e.source() == Qt::MouseEventNotSynthesized ? PointerKind::mouse : PointerKind::touch;
    p.pointer = kMousePointer;
    p.position = at;
    p.timeStamp = stampOf(e);
    p.buttons = int(e.buttons());
    root_->dispatchPointer(p);
  }

  void key(const QKeyEvent& e, KeyPhase phase) {
    KeyEvent k;
    k.phase = phase;
    k.key = e.key();
    k.modifiers = int(e.modifiers());
    k.text = e.text().toStdString();
    const bool used = root_->dispatchKey(k);
    // A navigator takes the back key itself; without one (or when nothing
    // wanted it) the host still gives it its meaning.
    if (!used && phase == KeyPhase::down && (e.key() == Qt::Key_Escape || e.key() == Qt::Key_Back)) {
      handleBackKey(*root_);
    }
  }

  // The input method asks the focused field; without one, input is off.
  void answer(QInputMethodQueryEvent& e) {
    TextInputClient* client = focusedTextInputClient(*root_);
    const auto queries = e.queries();
    for (unsigned bit = 1; bit != 0; bit <<= 1) {
      if (!(queries & bit)) continue;
      const auto query = Qt::InputMethodQuery(bit);
      QVariant value;
      if (client) {
        try {
          value = client->inputMethodQuery(query);
        } catch (...) {
          reportUncaught("input method query", std::current_exception());
        }
      } else if (query == Qt::ImEnabled) {
        value = false;
      }
      e.setValue(query, value);
    }
    e.accept();
  }

  // Tells the input method when another field takes the focus (or none
  // does), and where the caret went after a frame.
  void syncInputMethod() {
    TextInputClient* client = focusedTextInputClient(*root_);
    QInputMethod* method = QGuiApplication::inputMethod();
    if (!method || !isActive()) {
      inputClient_ = client;
      return;
    }
    if (client != inputClient_) {
      inputClient_ = client;
      method->reset();
      method->update(Qt::ImQueryAll);
    } else if (client) {
      method->update(Qt::ImQueryInput);
    }
  }

  void updateCursor(QPointF at) {
    const Qt::Edges edges = buttons_ == 0 ? resizeEdgesAt(at) : Qt::Edges();
    const Qt::CursorShape shape = edges ? resizeCursor(edges) : toQtCursor(cursorAt(*root_->rootRender(), at));
    if (shape != cursor_) {
      cursor_ = shape;
      setCursor(shape);
    }
  }

  void syncMedia() {
    const QSizeF logical(size());
    const double dpr = devicePixelRatio();
    if (logical == root_->media().size && dpr == root_->media().devicePixelRatio) return;
    updateMedia([&](MediaData& m) {
      m.size = logical;
      m.devicePixelRatio = dpr;
    });
  }

  // Minimised or hidden pauses the app; shown again resumes it.
  void statesChanged() {
    // Before it is first shown a window is not yet a place the app lives in.
    if (!everShown_ && !isVisible()) return;
    everShown_ = true;
    const bool hidden = !isVisible() || (windowStates() & Qt::WindowMinimized) ||
                        visibility() == QWindow::Hidden || visibility() == QWindow::Minimized;
    if (hidden) {
      root_->cancelPointers();
      root_->setLifecycle(AppLifecycle::paused);
    } else if (root_->lifecycle() == AppLifecycle::paused) {
      root_->setLifecycle(AppLifecycle::resumed);
    }
    const bool maximized = windowStates() & Qt::WindowMaximized;
    if (maximized != maximized_) {
      maximized_ = maximized;
      if (host_.onMaximizedChanged) {
        try {
          host_.onMaximizedChanged(maximized);
        } catch (...) {
          reportUncaught("maximized listener", std::current_exception());
        }
      }
    }
  }

  // --- Resize edges of a window without a system frame ---------------------
  // A frameless window has no frame to grab, so a band along its edges
  // starts the window manager's resize instead of reaching the views, and
  // shows the matching cursor. A maximised window does not resize.
  static constexpr double kResizeBand = 6;

 public:
  Qt::Edges resizeEdgesAt(QPointF at) const {
    if (!frameless_ || (windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return {};
    Qt::Edges edges;
    if (at.x() < kResizeBand) edges |= Qt::LeftEdge;
    if (at.x() >= width() - kResizeBand) edges |= Qt::RightEdge;
    if (at.y() < kResizeBand) edges |= Qt::TopEdge;
    if (at.y() >= height() - kResizeBand) edges |= Qt::BottomEdge;
    return edges;
  }

 private:
  static Qt::CursorShape resizeCursor(Qt::Edges edges) {
    const bool left = edges & Qt::LeftEdge, right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge, bottom = edges & Qt::BottomEdge;
    if ((top && left) || (bottom && right)) return Qt::SizeFDiagCursor;
    if ((top && right) || (bottom && left)) return Qt::SizeBDiagCursor;
    if (left || right) return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
  }
  bool startResizeAt(const QMouseEvent& e) {
    if (e.button() != Qt::LeftButton) return false;
    const Qt::Edges edges = resizeEdgesAt(e.position());
    if (!edges) return false;
    // Without a window manager that moves the edge, the press stays ours.
    return startSystemResize(edges);
  }
  bool frameless_ = false;

  // Once no frame has been drawn for kFrameRest, the root's picture goes (a
  // window-sized image that only partial frames need) and the pictures kept
  // for the next frame are packed.
  void restAfter(async::Duration wait) {
    restTimer_ = async::Timer::run(wait, [this] {
      const async::Duration since = async::now() - lastFrameAt_;
      if (since < kFrameRest) {
        restAfter(kFrameRest - since);
      } else if (!root_->hasScheduledFrame()) {
        root_->releaseFrame();
        releaseRasterScratch();
        // The pictures kept for the next frame are packed over the next
        // turns of the loop. The frames before a rest (the picture just let
        // go, layers painted and replaced, a list rebuilt) and the packing
        // leave freed pages among the live ones; the rasteriser's scratch
        // went first, so its pages are among them. At rest the app holds
        // what it uses.
        root_->packPictures([] { returnFreedPages(); });
      }
    });
  }

  WindowHost& host_;
  ChildWindows childWindows_{*this};
  std::unique_ptr<ViewRoot> root_;
  // What assistive technology sees of the root's semantics.
  std::unique_ptr<WindowAccessibility> accessibility_;
  int buttons_ = 0;
  Qt::CursorShape cursor_ = Qt::ArrowCursor;
  bool maximized_ = false;
  bool everShown_ = false;
  TextInputClient* inputClient_ = nullptr;  // compared, never used
  TrackpadPinch pinch_{[this](const PointerEvent& p) { root_->dispatchPointer(p); }};
  async::TimePoint lastFrameAt_{};
  async::Timer restTimer_;
};

// ---------------------------------------------------------------------------

WindowHost::WindowHost(ViewPtr app, WindowOptions options)
    : window_(std::make_unique<Window>(*this, std::move(app), options)) {
  // Leaving the app closes the window unless the app says otherwise.
  setLeaveAppHandler(options.onLeaveApp ? options.onLeaveApp : std::function<void()>([this] { close(); }));
  if (options.disableAnimations) setDisableAnimations(*options.disableAnimations);
  if (options.followDesktopColorScheme) {
    std::function<void(bool)> animations;
    if (!options.disableAnimations) animations = [this](bool enabled) { setDisableAnimations(!enabled); };
    appearance_ = std::make_unique<DesktopAppearance>(
        [this](bool dark) { setPlatformBrightness(dark ? Brightness::dark : Brightness::light); },
        std::move(animations));
  }
}

WindowHost::~WindowHost() {
  setLeaveAppHandler({});
  appearance_.reset();
  window_.reset();
}

void WindowHost::show() { window_->show(); }
ViewRoot& WindowHost::root() { return window_->root(); }
QWindow& WindowHost::window() { return *window_; }

void WindowHost::minimize() { window_->showMinimized(); }

bool WindowHost::toggleMaximize() {
  if (isMaximized()) {
    window_->showNormal();
    return false;
  }
  window_->showMaximized();
  return true;
}

bool WindowHost::isMaximized() const { return window_->windowStates() & Qt::WindowMaximized; }
void WindowHost::close() { window_->close(); }
void WindowHost::startDragging() { window_->startSystemMove(); }
Qt::Edges WindowHost::resizeEdgesAt(QPointF at) const { return window_->resizeEdgesAt(at); }

void WindowHost::setPlatform(TargetPlatform platform) {
  window_->updateMedia([&](MediaData& m) { m.platform = platform; });
}

void WindowHost::setPlatformBrightness(Brightness brightness) {
  window_->updateMedia([&](MediaData& m) { m.platformBrightness = brightness; });
}

void WindowHost::setDisableAnimations(bool disable) {
  window_->updateMedia([&](MediaData& m) { m.disableAnimations = disable; });
}

}  // namespace selvane::ui
