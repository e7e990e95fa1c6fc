/*
 * Shows the stored connection records as selectable text and copies the same text on request. The
 * state holds the future of the latest read: opening and refreshing both replace it through one
 * method, and the build picks a spinner, the empty notice or the report from its condition.
 * Copying waits on that same future and formats its result with the function the screen uses.
 * Completions can arrive after the screen has gone, so their callbacks check for that before they
 * touch the state.
 */
#include "app/features/diagnostics/connection_diagnostics_screen.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/core/services/adaptive_tunnel_status.h"
#include "app/features/diagnostics/connection_diagnostics_report.h"
#include "toolkit/async/future.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/progress.h"
#include "toolkit/ui/components/surfaces.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/navigation/scaffold.h"
#include "toolkit/ui/navigation/snack_bar.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/text/clipboard.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

namespace {

using Records = std::vector<nlohmann::ordered_json>;

// The style comes in by value, so the theme's own text style keeps its colour.
TextStyle tinted(TextStyle style, Color color) {
  style.color = color;
  return style;
}

constexpr const char* kTitle = "连接诊断日志";
constexpr const char* kCopyTooltip = "复制全部日志";
constexpr const char* kRefreshTooltip = "刷新";
constexpr const char* kCopiedMessage = "诊断日志已复制";

// A read that fails shows and copies as a store holding nothing.
async::Future<Records> readRecords() {
  try {
    // A failed future rethrows at the co_await, so the wait has to happen inside the try for the
    // catch to see it.
    co_return co_await AdaptiveDiagnosticStore::read();
  } catch (const std::exception&) {
    co_return Records{};
  }
}

class ConnectionDiagnosticsState final : public State<ConnectionDiagnosticsScreen> {
 public:
  // No setState is needed here: the first build comes afterwards and finds entries_ already set.
  void initState() override { watch(readRecords()); }

  ViewPtr build(BuildContext& context) override {
    const ThemeData& theme = Theme::of(context);
    return scaffold({.appBar = appBar({.title = kTitle,
                                       .actions = {iconButton(icons::contentCopy,
                                                              {.onPressed = [this] { copyWhenRead(); },
                                                               .tooltip = kCopyTooltip}),
                                                   iconButton(icons::refresh, {.onPressed = [this] { refresh(); },
                                                                               .tooltip = kRefreshTooltip})}}),
                     .body = body(theme),
                     .backgroundColor = theme.scaffoldBackgroundColor});
  }

 private:
  ViewPtr body(const ThemeData& theme) {
    // This test must come first, since the lines below ask for an outcome that a pending read does
    // not have yet.
    if (!entries_.isCompleted()) return center(circularProgress());
    const Records records = entries_.hasError() ? Records{} : entries_.get();
    if (records.empty()) {
      return center(padding(EdgeInsets::all(24),
                            text(std::string(kDiagnosticsBuildTag) +
                                     "\n暂无连接记录\n发起连接或遇到线路切换后，日志会保存在这里。",
                                 tinted(theme.textTheme.bodyMedium, theme.colorScheme.onSurfaceVariant),
                                 {.align = TextAlign::center})));
    }
    // The report is one text view rather than one per record, so a selection can run across
    // several records.
    return scrollView(
        maxWidthBox(860, column({text("最近 " + std::to_string(records.size()) + " 条记录，保存在本机。",
                     tinted(theme.textTheme.bodySmall, theme.colorScheme.onSurfaceVariant)),
                gap(12),
                text(connectionDiagnosticsReport(records), tinted(theme.textTheme.bodyMedium, theme.colorScheme.onSurface),
                     {.selectable = true})},
               {.crossAxisAlignment = CrossAxisAlignment::stretch})),
        {.padding = EdgeInsets::all(16)});
  }

  // Follows the newest read; an older one that completes later is ignored.
  void watch(async::Future<Records> read) {
    entries_ = read;
    // Opening the screen makes generation 1 and a refresh makes 2. If the first read finishes
    // after that, its callback still carries 1, differs from generation_ and does nothing.
    const int generation = ++generation_;
    StillShown shown(*this);
    read.onComplete([this, shown, generation](const async::Future<Records>&) {
      // shown() is tested first because generation_ belongs to the state, which may be gone by
      // then; the short circuit keeps it from being read.
      if (!shown() || generation != generation_) return;
      // Nothing is assigned, because entries_ already refers to the completed read; the call only
      // asks for a rebuild.
      setState([] {});
    });
  }

  void refresh() {
    watch(readRecords());
    // Rebuilds at once so that the spinner replaces the old report while the new read is pending.
    setState([] {});
  }

  // Copies the report of the read in force, once it has completed.
  void copyWhenRead() {
    StillShown shown(*this);
    // A local handle fixes which read is copied: a refresh after the tap changes entries_ but not
    // this copy.
    async::Future<Records> read = entries_;
    read.onComplete([this, shown](const async::Future<Records>& done) {
      const Records records = done.hasError() ? Records{} : done.get();
      // The clipboard is filled before the check, so leaving the screen early still yields the
      // copy. Only the message needs the context, and without a messenger it is left out.
      setClipboardText(connectionDiagnosticsReport(records));
      if (!shown()) return;
      if (auto* messenger = MessengerState::maybeOf(context())) {
        messenger->showSnackBar({.text = kCopiedMessage, .duration = std::chrono::seconds(4)});
      }
    });
  }

  // The read in force, replaced only in watch() so that it and generation_ change together.
  async::Future<Records> entries_;
  int generation_ = 0;
};

}  // namespace

std::unique_ptr<StateBase> ConnectionDiagnosticsScreen::createState() const {
  return std::make_unique<ConnectionDiagnosticsState>();
}

}  // namespace selvane::app
