/*
 * Draws the caption buttons and ties them to the window host over one method channel. The
 * controls' state keeps a single flag, maximized_, which is fed both by the host's
 * maximizedChanged calls and by the answers to its own requests. That flag picks the middle
 * button's label and glyph. Minimise and close go through meridianWindowInvoke, which drops the
 * answer, while the maximise button reads the answer as the new state. The channel's handler lives
 * from initState to dispose.
 */
#include "app/shared/meridian/ui/window_controls.h"

#include <functional>

#include "app/core/localization/app_localizations.h"
#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "toolkit/async/settled.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/method_channel.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app::meridian {

namespace {

constexpr ui::Color kCloseHover{0xFFE81123};

// Makes a new channel object on each call. The handler set in initState is cleared in dispose
// through another such object, so both have to name the same messenger and channel.
channels::MethodChannel windowChannel() {
  return channels::MethodChannel(channels::MessengerPair::process().app(), kMeridianWindowChannel);
}

// A missing host handler or a platform error is no failure of the request.
bool swallowed(const std::exception_ptr& error) {
  // An exception_ptr shows its type only when rethrown. It must not be null, so the callers ask
  // hasError() first.
  try {
    std::rethrow_exception(error);
  } catch (const channels::MissingPluginException&) {
    return true;
  } catch (const channels::PlatformException&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // The text is copied into the returned string, as what() points into the exception.
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The restore glyph in an 11 × 11 box.
class RestoreGlyph final : public ui::StatelessView {
 public:
  explicit RestoreGlyph(ui::Color color) : color(color) {}
  ui::Color color;
  ui::ViewPtr build(ui::BuildContext&) const override {
    return ui::customPaint(std::make_shared<RestorePainter>(color), nullptr, QSizeF(11, 11));
  }
};

// One caption button: 46 × 46, red under the mouse when it closes.
class CaptionButton final : public ui::StatefulView {
 public:
  CaptionButton(std::string label, std::function<void()> onTap, std::function<ui::ViewPtr(ui::Color)> glyph,
                bool isClose)
      : label(std::move(label)), onTap(std::move(onTap)), glyph(std::move(glyph)), isClose(isClose) {}
  std::string label;
  std::function<void()> onTap;
  std::function<ui::ViewPtr(ui::Color)> glyph;
  bool isClose;
  std::unique_ptr<ui::StateBase> createState() const override;
};

// Holds only the hover flag. Label, callback and glyph are read from the view, so a rebuild with a
// new label does not have to touch this state.
class CaptionButtonState final : public ui::State<CaptionButton> {
 public:
  ui::ViewPtr build(ui::BuildContext& context) override {
    const MeridianTokens& t = MeridianScope::of(context).tokens;
    const CaptionButton& v = view();
    // Three cases: no mouse gives a transparent background, the mouse over close gives red, and
    // the mouse over another button gives the theme's fill. Only the red case also turns the glyph
    // white.
    const ui::Color background = !hovered_ ? ui::kTransparent : v.isClose ? kCloseHover : t.fill;
    const ui::Color ink = hovered_ && v.isClose ? ui::kWhite : t.textDim;
    ui::Gestures gestures;
    // The whole square takes the tap, not just the thin strokes of the glyph.
    gestures.behavior = ui::HitTestBehavior::opaque;
    gestures.onTap = [this] {
      // The callback is looked up at the moment of the tap, so it is the current view's. Calling
      // an empty std::function would throw, hence the test.
      if (view().onTap) view().onTap();
    };
    return ui::semantics(
        {.label = v.label, .button = true},
        ui::mouseRegion({.onEnter = [this](const ui::PointerEvent&) { setHovered(true); },
                         .onExit = [this](const ui::PointerEvent&) { setHovered(false); }},
                        ui::gestureDetector(std::move(gestures),
                                            ui::box({.width = 46, .height = 46, .color = background,
                                                     .alignment = ui::alignments::center},
                                                    v.glyph(ink)))));
  }

 private:
  void setHovered(bool value) {
    // Without a change there is nothing to redraw, so no rebuild is asked for.
    if (hovered_ == value) return;
    setState([&] { hovered_ = value; });
  }
  bool hovered_ = false;
};

std::unique_ptr<ui::StateBase> CaptionButton::createState() const { return std::make_unique<CaptionButtonState>(); }

class WindowControlsState final : public ui::State<MeridianWindowControls> {
 public:
  void initState() override {
    // A weak token, so the handler can tell that this state is gone without keeping it alive.
    std::weak_ptr<void> alive = lifetime();
    windowChannel().setMethodCallHandler(
        [this, alive](const channels::MethodCall& call, channels::MethodResult result) {
          // The token is tested before mounted(), because mounted() already reads through this.
          if (call.method == "maximizedChanged" && !alive.expired() && mounted()) {
            const bool* flag = call.arguments.getIf<bool>();
            // A missing argument, or one that is no bool, counts as not maximised.
            setMaximized(flag && *flag);
          }
          // Every call is answered with success, also one with another method name or one that
          // comes too late to be used.
          result.success();
        });
    // Asked after the handler is in place, so that a change reported while the answer is on its
    // way is still heard.
    syncMaximized();
  }

  void dispose() override { windowChannel().setMethodCallHandler(nullptr); }

  ui::ViewPtr build(ui::BuildContext& context) override {
    const AppLocalizations texts = AppLocalizations::of(context);
    // A local copy for the glyph's lambda, which then needs no access to this state.
    const bool maximized = maximized_;
    auto minimize = ui::make<CaptionButton>(
        texts.translate("window_minimize"), [] { invokeAndLog("minimize"); },
        [](ui::Color c) { return mIconView(MIcon::minus, 12, c, 1.4); }, false);
    // One request serves both directions: the host toggles, and its answer sets the flag. The
    // label and glyph therefore change when the host reports, not at the tap.
    auto maximize = ui::make<CaptionButton>(
        texts.translate(maximized ? "window_restore" : "window_maximize"), [this] { askMaximized("toggleMaximize"); },
        [maximized](ui::Color c) -> ui::ViewPtr {
          if (maximized) return ui::make<RestoreGlyph>(c);
          return mIconView(MIcon::square, 10.5, c, 1.3);
        },
        false);
    auto close = ui::make<CaptionButton>(
        texts.translate("close"), [] { invokeAndLog("close"); },
        [](ui::Color c) { return mIconView(MIcon::close, 12, c, 1.4); }, true);
    return ui::row({minimize, maximize, close}, {.mainAxisSize = ui::MainAxisSize::min});
  }

  bool maximized() const { return maximized_; }

 private:
  static void invokeAndLog(const std::string& method) {
    // Captures the method name by value and nothing of the state, so it may run after the controls
    // have gone, as can happen with close.
    meridianWindowInvoke(method).onComplete([method](const async::Future<void>& done) {
      if (done.hasError()) debugPrint("🔴 window " + method + ": " + describe(done.error()));
    });
  }

  void syncMaximized() { askMaximized("isMaximized"); }

  // Sends a request whose answer is the maximised state. An answer that comes
  // after the controls left the tree is dropped.
  void askMaximized(const std::string& method) {
    windowChannel().invokeMethod(method).onComplete(
        async::whileAlive(lifetime(), [this, method](const async::Future<channels::EncodableValue>& answer) {
          if (answer.hasError()) {
            // A swallowed error stays silent and others are logged. Either way the flag keeps its
            // last value.
            if (!swallowed(answer.error())) debugPrint("🔴 window " + method + ": " + describe(answer.error()));
            return;
          }
          const channels::EncodableValue& value = answer.get();
          // A null answer carries no state: the flag stays and nothing is logged.
          if (value.isNull()) return;
          if (const bool* flag = value.getIf<bool>()) {
            setMaximized(*flag);
            return;
          }
          debugPrint(std::string("❌ window ") + method + ": expected a bool, got " + value.kindName());
        }));
  }

  void setMaximized(bool value) {
    // Guards the host's answers and calls alike, as a state outside the tree must not ask for a
    // rebuild.
    if (!mounted()) return;
    setState([&] { maximized_ = value; });
  }

  bool maximized_ = false;
};

}  // namespace

async::Future<void> meridianWindowInvoke(std::string method) {
  async::Completer<void> done;
  // The lambda keeps its own copy of the completer, since this function returns before the answer
  // comes. Completing that copy has to complete the future returned below.
  windowChannel().invokeMethod(method).onComplete([done](const async::Future<channels::EncodableValue>& answer) {
    if (!answer.hasError() || swallowed(answer.error())) {
      done.complete();
    } else {
      done.completeError(answer.error());
    }
  });
  return done.future();
}

std::unique_ptr<ui::StateBase> MeridianWindowControls::createState() const {
  return std::make_unique<WindowControlsState>();
}

void RestorePainter::paint(ui::Canvas& canvas, QSizeF) const {
  // With a width of 1.2 the pen reaches 0.6 to either side of a line. Lines at 0.6 and 10.4
  // therefore cover 0 to 1.2 and 9.8 to 11, which just fills the 11-unit box.
  const ui::Paint pen{.color = color, .style = ui::PaintStyle::stroke, .strokeWidth = 1.2,
                      .strokeCap = ui::StrokeCap::butt, .strokeJoin = ui::StrokeJoin::miter};
  ui::Path behind;
  // Draws only the top, the right side and a short piece of the bottom of the rear window. That
  // piece ends at x = 8, where the front window's right edge runs, so no line crosses the front
  // window.
  behind.moveTo(3.2, 0.6);
  behind.lineTo(10.4, 0.6);
  behind.lineTo(10.4, 7.8);
  behind.lineTo(8, 7.8);
  canvas.drawPath(behind, pen);
  canvas.drawRect(QRectF(QPointF(0.6, 3.2), QPointF(8.0, 10.4)), pen);
}

bool RestorePainter::shouldRepaint(const ui::CustomPainter& oldPainter) const {
  // A painter of another type gives null here and counts as a change.
  const auto* old = dynamic_cast<const RestorePainter*>(&oldPainter);
  return !old || old->color != color;
}

}  // namespace selvane::app::meridian
