/*
 * Shows one legal page in an embedded web view and swaps between a spinner, the page and an error
 * panel. The web view's callbacks drive two fields, isLoading_ and error_, and build() picks the
 * layer from them, with an error taking precedence over loading. Navigation requests reported by
 * the web view pass through decide(), which asks legalLinkAction and may hand a link to the system
 * instead. The callbacks have to be set before loadUrl starts the first page.
 */
#include "app/features/legal/legal_web_view_screen.h"

#include <optional>

#include "app/core/localization/app_localizations.h"
#include "app/features/legal/legal_pages.h"
#include "app/features/support/page_style.h"
#include "platform/desktop/desktop_services.h"
#include "platform/webview/web_view.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/progress.h"
#include "toolkit/ui/components/surfaces.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/native_window.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/navigation/scaffold.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

namespace {

constexpr Color kCoverColor = page_style::coverPaper;
constexpr Color kCoverSpinner = page_style::coverSpinner;

using platform::WebNavigationDecision;
using platform::WebNavigationRequest;

// Owns the web view from initState to dispose. A started page turns the spinner on and clears an
// old error; a finished or failed page turns the spinner off.
class LegalWebViewState final : public State<LegalWebViewScreen> {
 public:
  void initState() override {
    controller_ = platform::WebView::create();
    // The callbacks capture `this`, so each takes a copy of this guard and asks it before the
    // state is changed.
    StillShown shown(*this);
    controller_->onPageStarted = [this, shown](const std::string&) {
      if (!shown()) return;
      // Set once and never cleared: after a first page has started, a refused link leaves that
      // page in view instead of replacing it with the error panel.
      everStarted_ = true;
      setState([&] {
        isLoading_ = true;
        error_.reset();
      });
    };
    controller_->onPageFinished = [this, shown](const std::string&) {
      if (!shown()) return;
      // Leaves error_ alone, so a finish reported after a failure does not uncover the page.
      setState([&] { isLoading_ = false; });
    };
    controller_->onWebResourceError = [this, shown](const platform::WebResourceError& error) {
      if (!shown()) return;
      debugPrint("⚠️ Legal page failed to load: " + error.description);
      setState([&] {
        isLoading_ = false;
        error_ = error.description;
      });
    };
    controller_->onNavigationRequest = [this, shown](const WebNavigationRequest& request) {
      // Unlike the other callbacks this one has to return a decision, so it passes the guard's
      // answer on instead of returning early.
      return decide(request, shown());
    };
    controller_->loadUrl(view().url);
  }

  void dispose() override { controller_.reset(); }

  ViewPtr build(BuildContext& context) override {
    const ThemeData& theme = Theme::of(context);
    // The slot stays the bottom layer in every state; its native window is hidden, not merely
    // covered, while the spinner or the error is up.
    std::vector<ViewPtr> layers{nativeWindowSlot(
        {.window = controller_ ? controller_->window() : QPointer<QWindow>(), .visible = !isLoading_ && !error_})};
    if (error_) {
      layers.push_back(positionedFill(errorView(context, theme)));
    } else if (isLoading_) {
      layers.push_back(positionedFill(
          semantics({.label = AppLocalizations::of(context).translate("loading")},
                    box({.color = kCoverColor}, center(circularProgress({.color = kCoverSpinner}))))));
    }
    return scaffold({.appBar = appBar({.title = view().title}),
                     .body = stack(std::move(layers), alignments::topLeft, StackFit::expand),
                     .backgroundColor = theme.scaffoldBackgroundColor});
  }

 private:
  // Answers synchronously. The web host is read anew for each request, so an override in force at
  // that moment counts.
  WebNavigationDecision decide(const WebNavigationRequest& request, bool shown) {
    const LegalLinkAction action = legalLinkAction(request.url, LegalPages::webHost());
    if (action == LegalLinkAction::load) return WebNavigationDecision::navigate;
    // Frames inside a page never open anything by themselves.
    if (action == LegalLinkAction::openOutside && request.isMainFrame && shown) {
      // The launch is left running because the decision cannot wait for it; the page itself stays
      // where it is, as the answer below is prevent.
      async::unawaited(platform::UrlLauncher::instance().launch(request.url), "opening a link of a legal page");
    } else if (action == LegalLinkAction::refuse) {
      debugPrint("⚠️ Legal page: refused to open " + request.url);
    }
    // The address the screen was opened with cannot be shown here.
    if (request.isMainFrame && !request.newWindow && !everStarted_ && shown) {
      setState([&] {
        isLoading_ = false;
        // Set but empty: the error panel appears without a detail line, since there is no
        // description to show.
        error_ = std::string();
      });
    }
    return WebNavigationDecision::prevent;
  }

  ViewPtr errorView(BuildContext& context, const ThemeData& theme) {
    const AppLocalizations l10n = AppLocalizations::of(context);
    const ColorScheme& colors = theme.colorScheme;
    std::vector<ViewPtr> lines{
        icon(icons::cloudOff, {.size = 48, .color = colors.onSurfaceVariant}),
        gap(16),
        text(l10n.translate("connection_error"), TextStyle{.color = colors.onSurface, .fontSize = page_style::legalErrorTitleSize, .fontWeight = 700},
             {.align = TextAlign::center}),
        gap(8),
        text(l10n.translate("network_error_message"), TextStyle{.color = colors.onSurfaceVariant, .fontSize = page_style::legalErrorBodySize},
             {.align = TextAlign::center})};
    if (error_ && !error_->empty()) {
      lines.push_back(gap(6));
      lines.push_back(text(*error_, TextStyle{.color = colors.onSurfaceVariant.withOpacity(0.8), .fontSize = page_style::legalErrorDetailSize},
                           {.align = TextAlign::center, .maxLines = 3, .ellipsis = true}));
    }
    lines.push_back(gap(20));
    lines.push_back(filledButton(l10n.translate("retry"), {.onPressed = [this] { retry(); }, .icon = icons::refresh}));
    return box({.color = theme.scaffoldBackgroundColor},
               center(padding(EdgeInsets::all(32), maxWidthBox(420, column(std::move(lines),
                                                                            {.mainAxisSize = MainAxisSize::min})))));
  }

  // Clears the error before loading so that build() shows the spinner at once. It loads the
  // address the screen was opened with, not a page reached later through a link.
  void retry() {
    setState([&] {
      error_.reset();
      isLoading_ = true;
    });
    controller_->loadUrl(view().url);
  }

  std::unique_ptr<platform::WebView> controller_;
  bool isLoading_ = true;
  bool everStarted_ = false;
  // Set when the page failed (its description, maybe empty).
  std::optional<std::string> error_;
};

}  // namespace

std::unique_ptr<StateBase> LegalWebViewScreen::createState() const { return std::make_unique<LegalWebViewState>(); }

}  // namespace selvane::app
