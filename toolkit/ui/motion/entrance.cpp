/*
 * Fades and slides a child into place once, driven by an animation controller that the state owns.
 * Creating the state starts the run, at once or after a timer, and each controller step triggers a
 * rebuild that turns the value into opacity and offset. With animations disabled, the value goes
 * straight to 1.
 */
#include "toolkit/ui/motion/entrance.h"

#include "toolkit/async/settled.h"
#include "toolkit/async/timer.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::ui {

namespace {

class EntranceView final : public StatefulView {
 public:
  ViewPtr child;
  EntranceOptions options;
  std::unique_ptr<StateBase> createState() const override;
  std::string typeName() const override { return "Entrance"; }
};

class EntranceState final : public State<EntranceView> {
 public:
  void initState() override {
    // Duration and delay are read only here, while build reads offset and curve afresh each time.
    controller_ = std::make_unique<AnimationController>(context(), view().options.duration);
    controller_->addListener([this] { setState([] {}); });
    if (context().media().disableAnimations) {
      controller_->setValue(1);
      return;
    }
    if (view().options.delay.count() <= 0) {
      controller_->forward();
      return;
    }
    delay_ = async::Timer::run(view().options.delay, async::whileAlive(lifetime(), [this] {
                                 if (controller_) controller_->forward();
                               }));
  }

  void dispose() override {
    delay_.cancel();
    controller_.reset();
  }

  ViewPtr build(BuildContext& context) override {
    if (context.media().disableAnimations && controller_->value() < 1) {
      // A delay still pending would otherwise call forward() later, after the view is already in
      // place.
      delay_.cancel();
      controller_->stop();
      controller_->setValue(1);
    }
    // One shape of tree throughout, so the child keeps its state when the
    // entrance ends.
    const double t = controller_->value() >= 1 ? 1.0 : view().options.curve(controller_->value());
    // With the default options, a controller value of 0.5 gives t = 0.875, so the child sits 3
    // pixels below its place.
    const QPointF shift = view().options.offset * (1 - t);
    return opacity(t, translate(shift, view().child));
  }

 private:
  std::unique_ptr<AnimationController> controller_;
  async::Timer delay_;
};

std::unique_ptr<StateBase> EntranceView::createState() const { return std::make_unique<EntranceState>(); }

}  // namespace

ViewPtr entrance(ViewPtr child, EntranceOptions options) {
  auto v = std::make_shared<EntranceView>();
  v->child = std::move(child);
  v->options = std::move(options);
  return v;
}

}  // namespace selvane::ui
