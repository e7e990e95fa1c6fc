// Every label of a button or chip fits its box: the three pages of the shell
// in all seven languages, in the phone and the desktop layout, measured from
// the laid-out tree (a text cut short, ellipsised or running out of its
// control's box is a fault a screenshot would show as "Connectez-vous pour").
#include <functional>
#include <sstream>

#include "tests/app/core/providers/fixed_latencies.h"
#include "tests/app/shared/components/shell_test_fixture.h"
#include "tests/support/window_sizes.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {
namespace {

using testing::ShellTest;

class TextFitTest : public ShellTest {
 protected:
  std::vector<state::Override> overrides() override {
    std::vector<VpnServer> servers;
    const struct {
      const char* id;
      const char* name;
      const char* code;
    } rows[] = {{"jp-1", "Tokyo 01", "JP"},   {"de-1", "Frankfurt 01", "DE"}, {"us-1", "New York 01", "US"},
                {"sg-1", "Singapore 01", "SG"}, {"br-1", "Sao Paulo 01", "BR"}, {"fr-1", "Paris 01", "FR"}};
    for (const auto& r : rows) {
      VpnServer s;
      s.id = r.id;
      s.name = r.name;
      s.countryCode = r.code;
      s.country = r.code;
      s.ip = "192.0.2.10";
      s.isActive = true;
      s.load = 0.2;
      servers.push_back(s);
    }
    // No probe leaves the machine: the latencies stay unknown.
    return {serversProvider.overrideWithValue(state::AsyncValue<ServerList>::data(servers)),
            serverLatencyProvider.overrideWith(
                [](state::Ref) { return std::make_shared<testing::FixedLatencies>(ServerLatencyNotifier::LatencyMap{}); })};
  }

  // The texts on screen inside a control announced as a button that were cut
  // or run out of the control's box, as "label: text".
  std::vector<std::string> cutTexts() {
    std::vector<std::string> out;
    const QRectF window(QPointF(0, 0), tester->media().size);
    std::function<void(const ui::RenderBox&, const QRectF*, const std::string&)> walk =
        [&](const ui::RenderBox& box, const QRectF* control, const std::string& label) {
          if (box.isOffstage()) return;
          const QRectF rect = box.transformToRoot().mapRect(QRectF(QPointF(), box.size()));
          ui::SemanticsData data;
          box.describeSemantics(data);
          QRectF own;
          const QRectF* inside = control;
          std::string name = label;
          if (data.button && !data.disabled) {
            own = rect;
            inside = &own;
            name = data.label;
          }
          // Labels: a control's own words. A longer descriptive line (a
          // card's sentence) may end in an ellipsis by design.
          // A status line joined with " · " carries a node's name and may
          // end in an ellipsis too.
          const bool isLabel = !data.label.empty() && QString::fromStdString(data.label).size() <= 40 &&
                               data.label.find(" · ") == std::string::npos;
          if (inside && box.debugName() == "RenderParagraph" && rect.intersects(window) && isLabel) {
            const bool cut = ui::paragraphWasCut(box);
            const bool outside = rect.left() < inside->left() - 1 || rect.right() > inside->right() + 1 ||
                                 rect.top() < inside->top() - 1 || rect.bottom() > inside->bottom() + 1;
            if (cut || outside) {
              std::ostringstream line;
              line << name << ": \"" << data.label << "\"" << (cut ? " cut" : " outside its control") << " ("
                   << rect.width() << " px in " << inside->width() << " px)";
              out.push_back(line.str());
            }
          }
          for (const ui::RenderBox* child : box.children()) walk(*child, inside, name);
        };
    walk(*tester->root().rootRender(), nullptr, "");
    return out;
  }
};

class TextFitInEveryLanguage : public TextFitTest, public ::testing::WithParamInterface<std::tuple<const char*, bool>> {};

TEST_P(TextFitInEveryLanguage, ButtonAndChipTextsFitTheirBoxesOnEveryPage) {
  const auto [language, desktop] = GetParam();
  storeString("language_code", language);
  storeBool("onboarding_done", true);
  storeBool(ReviewPrompt::kRequestedKey, true);
  std::vector<std::string> cut;
  start(desktop ? kDesktop : kPhone);
  for (const char* route : {"/home", "/servers", "/settings"}) {
    navigator().clearAndPushNamed(route);
    tester->settle();
    for (std::string& line : cutTexts()) cut.push_back(std::string(route) + " · " + line);
  }
  std::sort(cut.begin(), cut.end());
  cut.erase(std::unique(cut.begin(), cut.end()), cut.end());
  std::string all;
  for (const std::string& line : cut) all += "\n  " + line;
  EXPECT_TRUE(cut.empty()) << language << (desktop ? " desktop" : " phone") << ":" << all;
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFitInEveryLanguage,
                         ::testing::Combine(::testing::Values("en", "de", "fr", "es", "it", "pt", "zh"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_desktop" : "_phone");
                         });

}  // namespace
}  // namespace selvane::app
