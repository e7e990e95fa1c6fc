/*
 * Builds a static page that explains a start-up failure from the ConfigurationIssue it is given.
 * The view owns that issue, and build turns it into a flat list of lines from top to bottom, with
 * gaps as entries of their own. The issue's kind picks the title and body texts, while its file
 * list and problem text decide which optional blocks appear between the body and the closing
 * hints.
 */
#include "app/shared/components/configuration_screen.h"

#include <utility>

#include "app/core/localization/app_localizations.h"
#include "app/shared/components/component_style.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/text/monospace_font.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {
namespace {

using namespace ui;

// The splash's light look: the same background, ink and slate.
constexpr Color kConfigPaper = kConfigurationStyle.paper;
constexpr Color kConfigInk = kConfigurationStyle.ink;
constexpr Color kConfigSlate = kConfigurationStyle.slate;
constexpr Color kConfigAmber = kConfigurationStyle.amber;
constexpr Color kConfigCodeBackground = kConfigurationStyle.codeBackground;

// The text is selectable so that a path or a key name can be copied from the page.
ViewPtr configCodeBlock(std::string content) {
  return box({.padding = EdgeInsets::symmetric(14, 10),
              .decoration = BoxDecoration{.color = kConfigCodeBackground, .borderRadius = BorderRadius::circular(kConfigurationStyle.codeRadius)}},
             text(std::move(content), TextStyle{.color = kConfigInk, .fontSize = kConfigurationStyle.codeSize, .fontFamily = kMonospaceFontFamily},
                  {.selectable = true}));
}

class ConfigurationScreen final : public StatelessView {
 public:
  explicit ConfigurationScreen(ConfigurationIssue issue) : issue_(std::move(issue)) {}

  ViewPtr build(BuildContext& context) const override {
    const AppLocalizations l10n = AppLocalizations::of(context);
    // Every kind other than missing gets the unusable wording.
    const bool missing = issue_.kind == ConfigurationIssue::Kind::missing;
    const TextStyle body{.color = kConfigSlate, .fontSize = kConfigurationStyle.bodySize, .height = 1.4};
    std::vector<ViewPtr> lines{
        icon(icons::warningAmber, {.size = 44, .color = kConfigAmber}),
        gap(14),
        text(l10n.translate(missing ? "config_missing_title" : "config_unusable_title"),
             TextStyle{.color = kConfigInk, .fontSize = kConfigurationStyle.titleSize, .fontWeight = 700}, {.align = TextAlign::center}),
        gap(18),
        text(l10n.translate(missing ? "config_missing_body" : "config_unusable_body"), body),
        gap(8),
    };
    // The first entry is the main path in both cases: the file that was expected, or the one that
    // could not be used. An empty list simply leaves the block out.
    if (!issue_.files.empty()) lines.push_back(configCodeBlock(issue_.files.front().string()));
    // Further places matter only when nothing was found, so an unusable file never shows this
    // list, even if the issue carries more paths.
    if (missing && issue_.files.size() > 1) {
      std::string others;
      for (std::size_t i = 1; i < issue_.files.size(); ++i) {
        // The line break goes before each path except the first one added, so files a, b, c give
        // "b\nc" here, with no empty line at either end.
        if (i > 1) others += '\n';
        others += issue_.files[i].string();
      }
      lines.push_back(gap(10));
      lines.push_back(text(l10n.translate("config_also_looked_in"), body));
      lines.push_back(gap(6));
      lines.push_back(configCodeBlock(others));
    }
    if (!issue_.problem.empty()) {
      lines.push_back(gap(10));
      lines.push_back(text(issue_.problem, TextStyle{.color = kConfigurationStyle.problem, .fontSize = kConfigurationStyle.problemSize, .fontWeight = 600}));
    }
    lines.push_back(gap(18));
    lines.push_back(text(l10n.translate("config_keys_hint"), body));
    lines.push_back(gap(8));
    // The ellipses are literal text: the block shows the form of the two lines, not values read
    // from a file.
    lines.push_back(configCodeBlock("API_BASE_URL=https://…\nAPI_TOKEN_MOBILE=…"));
    lines.push_back(gap(18));
    lines.push_back(text(l10n.translate("config_restart_hint"), body));

    // The column takes only the height of its content, as it sits in a scroll view; the lines
    // stretch to a shared width of at most 560.
    return box({.color = kConfigPaper},
               scrollView(center(constrainedBox(
                              BoxConstraints{.maxWidth = 560},
                              column(std::move(lines), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                        .mainAxisSize = MainAxisSize::min}))),
                          {.padding = EdgeInsets::all(32)}));
  }
  std::string typeName() const override { return "ConfigurationScreen"; }

 private:
  ConfigurationIssue issue_;
};

}  // namespace

ViewPtr configurationScreen(ConfigurationIssue issue) { return make<ConfigurationScreen>(std::move(issue)); }

}  // namespace selvane::app
