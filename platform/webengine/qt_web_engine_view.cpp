#include "platform/webengine/qt_web_engine_view.h"

#include <unistd.h>

#include <QApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <cstdlib>
#include <vector>
#include <optional>

#include "platform/http/trusted_ca.h"
#include "toolkit/async/scheduler.h"
#include "toolkit/core/debug_print.h"

namespace selvane::platform {

namespace {

// Whether the engine's complaint is only that it does not know the chain's
// authority, and the chain is signed by one the app trusts beside the
// system's. Anything else is refused.
bool trustedByTheApp(const QWebEngineCertificateError& error) {
  if (error.type() != QWebEngineCertificateError::CertificateAuthorityInvalid) return false;
  const QList<QSslCertificate> extra =
      QSslCertificate::fromData(QByteArray::fromStdString(http::trustedCaCertificatesPem()), QSsl::Pem);
  const QList<QSslCertificate> chain = error.certificateChain();
  if (extra.isEmpty() || chain.isEmpty()) return false;
  // Verify the chain against the trusted authorities alone.
  QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
  QSslConfiguration only = saved;
  only.setCaCertificates(extra);
  QSslConfiguration::setDefaultConfiguration(only);
  QList<QSslCertificate> leafAndIntermediates = chain;
  while (leafAndIntermediates.size() > 1 && extra.contains(leafAndIntermediates.last())) {
    leafAndIntermediates.removeLast();
  }
  const auto errors = QSslCertificate::verify(leafAndIntermediates, error.url().host());
  QSslConfiguration::setDefaultConfiguration(saved);
  return errors.isEmpty();
}

}  // namespace

// The page: every navigation goes through the owner's rule.
class EnginePage final : public QWebEnginePage {
 public:
  EnginePage(QWebEngineProfile* profile, std::function<bool(const QUrl&, bool mainFrame, bool redirect)> decide)
      : QWebEnginePage(profile), decide_(std::move(decide)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    try {
      return decide_(url, isMainFrame, type == NavigationTypeRedirect);
    } catch (...) {
      reportUncaught("web view navigation", std::current_exception());
      return false;
    }
  }

 private:
  std::function<bool(const QUrl&, bool, bool)> decide_;
};

// The engine's code for a navigation that was cancelled (net::ERR_ABORTED).
constexpr int kAborted = -3;

struct QtWebEngineView::Engine {
  QtWebEngineView* owner = nullptr;
  std::unique_ptr<QWebEngineProfile> profile;
  std::unique_ptr<EnginePage> page;
  std::unique_ptr<QWebEngineView> view;
  std::string last;
  // Main-frame navigations we refused: the engine still reports them as
  // started and stopped, which the contract says they never are.
  std::vector<std::string> refused;
  // The address of the page of ours in flight, if any.
  std::optional<std::string> pending;
  // While a page of ours is in flight, the loop's clock follows the real one.
  std::optional<async::IoToken> loading;
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  // Runs a callback of the owner on the loop, after the current step.
  void later(std::function<void()> task) {
    std::weak_ptr<int> weak = alive;
    async::Scheduler::current().scheduleMicrotask([weak, task = std::move(task)] {
      if (weak.expired()) return;
      try {
        task();
      } catch (...) {
        reportUncaught("web view callback", std::current_exception());
      }
    });
  }

  bool decide(const QUrl& url, bool mainFrame, bool newWindow, bool redirect = false) {
    WebNavigationRequest request{.url = url.toString().toStdString(), .isMainFrame = mainFrame, .newWindow = newWindow};
    const bool go = !owner->onNavigationRequest ||
                    owner->onNavigationRequest(request) == WebNavigationDecision::navigate;
    if (!mainFrame || newWindow) return go;
    if (!go) {
      refused.push_back(request.url);
      return false;
    }
    // A page of ours starts here (the engine's own "started" may belong to
    // a navigation it went on to cancel).
    std::erase(refused, request.url);
    pending = request.url;
    if (!loading) loading.emplace(async::Scheduler::current().beginIo());
    if (!redirect) {
      later([this, url = request.url] {
        if (owner->onPageStarted) owner->onPageStarted(url);
      });
    }
    return true;
  }

  void loadingChanged(const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
    const std::string url = info.url().toString().toStdString();
    // The end of a navigation we refused: the page shown stays.
    if (auto it = std::find(refused.begin(), refused.end(), url); it != refused.end()) {
      refused.erase(it);
      return;
    }
    if (!pending) return;
    pending.reset();
    loading.reset();
    const bool aborted =
        info.errorDomain() == QWebEngineLoadingInfo::InternalErrorDomain && info.errorCode() == kAborted;
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && !aborted) {
      WebResourceError error{.url = url, .description = info.errorString().toStdString(), .errorCode = info.errorCode()};
      later([this, error] {
        if (owner->onWebResourceError) owner->onWebResourceError(error);
      });
      return;
    }
    // Succeeded, stopped, or replaced by the next navigation.
    later([this, url] {
      if (owner->onPageFinished) owner->onPageFinished(url);
    });
  }
};

namespace {

// Read when the engine starts its first page, not at load.
void withoutSandboxWhenRoot() {
  if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    debugPrint("⚠️ Running as root: the web view's engine runs without its sandbox");
  }
}

}  // namespace

void prepareQtWebEngine() {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  withoutSandboxWhenRoot();
}

void installQtWebEngine() {
  WebView::setFactory([]() -> std::unique_ptr<WebView> {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    return std::make_unique<QtWebEngineView>();
  });
}

QtWebEngineView::QtWebEngineView() : engine_(std::make_unique<Engine>()) {
  Engine& e = *engine_;
  e.owner = this;
  // No storage name: nothing of a page outlives this view.
  e.profile = std::make_unique<QWebEngineProfile>();
  e.profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  e.profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  QObject::connect(e.profile.get(), &QWebEngineProfile::downloadRequested,
                   [](QWebEngineDownloadRequest* download) { download->cancel(); });

  e.page = std::make_unique<EnginePage>(e.profile.get(), [&e](const QUrl& url, bool mainFrame, bool redirect) {
    return e.decide(url, mainFrame, false, redirect);
  });
  QWebEngineSettings* settings = e.page->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);

  QObject::connect(e.page.get(), &QWebEnginePage::loadingChanged,
                   [&e](const QWebEngineLoadingInfo& info) { e.loadingChanged(info); });
  QObject::connect(e.page.get(), &QWebEnginePage::newWindowRequested, [&e](QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    if (e.decide(url, true, true)) e.page->load(url);
  });
  QObject::connect(e.page.get(), &QWebEnginePage::featurePermissionRequested,
                   [&e](const QUrl& origin, QWebEnginePage::Feature feature) {
                     e.page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                   });
  QObject::connect(e.page.get(), &QWebEnginePage::certificateError, [](const QWebEngineCertificateError& error) {
    QWebEngineCertificateError answer = error;
    if (trustedByTheApp(error)) {
      answer.acceptCertificate();
    } else {
      answer.rejectCertificate();
    }
  });

  e.view = std::make_unique<QWebEngineView>();
  e.view->setPage(e.page.get());
  // A native window of its own, so it can be placed over the app's window.
  e.view->setAttribute(Qt::WA_NativeWindow);
  e.view->setAttribute(Qt::WA_DontCreateNativeAncestors);
  (void)e.view->winId();
}

QtWebEngineView::~QtWebEngineView() {
  Engine& e = *engine_;
  e.alive.reset();
  e.loading.reset();
  // The view goes before its page, the page before its profile.
  e.view.reset();
  e.page.reset();
  e.profile.reset();
}

void QtWebEngineView::loadUrl(const std::string& url) {
  engine_->last = url;
  engine_->page->load(QUrl(QString::fromStdString(url)));
}

void QtWebEngineView::reload() { loadUrl(engine_->last); }

QPointer<QWindow> QtWebEngineView::window() { return engine_->view->windowHandle(); }

void QtWebEngineView::runJavaScript(const std::string& script) {
  engine_->page->runJavaScript(QString::fromStdString(script));
}

}  // namespace selvane::platform

// The entry WebView::useEngineLibrary looks for: the host loads this library
// when the first web view is made, having set AA_ShareOpenGLContexts itself.
extern "C" __attribute__((visibility("default"))) void selvane_webengine_install() {
  selvane::platform::withoutSandboxWhenRoot();
  selvane::platform::installQtWebEngine();
}
