// The app's entry: it shows nothing of its own until the start-up sequence
// has run (every step bounded, none able to stop it), then opens the window
// on the root view inside the app's provider container.
#include "app/app_entry.h"

#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QSvgRenderer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error_hooks.h"
#include "app/app_startup.h"
#include "app/core/services/ad_mob_service.h"
#include "app/core/services/notification_service.h"
#include "app/core/services/update_service.h"
#include "app/core/services/vpn_notification_service.h"
#include "app/core/router/build_error_fallback.h"
#include "app/core/router/selvane_vpn_app.h"
#include "app/core/localization/language_notifier.h"
#include "app/shared/components/configuration_screen.h"
#include "app/shared/components/app_images.h"
#include "app/shared/components/main_shell.h"
#include "app/shared/components/shell_frame.h"
#include "toolkit/async/timer.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/host/window_host.h"
#include "toolkit/state/provider_container.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/text/text.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::app {
namespace {

struct EntryOptions {
  QSize windowSize{1280, 800};
  // Where to write a PNG of the window once the shell shows the catalogue.
  std::optional<std::string> screenshot;
  // "--report-frames SECONDS" (the start-up benchmark): say when the first
  // frame is drawn, then count the frames of that many idle seconds once the
  // shell shows the catalogue.
  std::optional<int> reportFrames;
};

std::optional<std::string> optionValue(int argc, char** argv, std::string_view option) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (option == argv[i]) return std::string(argv[i + 1]);
  }
  return std::nullopt;
}

// "--window-size 800x900": the window's first size in logical pixels.
EntryOptions parseOptions(int argc, char** argv) {
  EntryOptions options;
  if (auto size = optionValue(argc, argv, "--window-size")) {
    int w = 0, h = 0;
    if (std::sscanf(size->c_str(), "%dx%d", &w, &h) == 2 && w >= 320 && h >= 320 && w <= 8192 && h <= 8192) {
      options.windowSize = QSize(w, h);
    } else {
      debugPrint("⚠️ Ignoring --window-size " + *size + " (expected WIDTHxHEIGHT)");
    }
  }
  options.screenshot = optionValue(argc, argv, "--screenshot");
  if (auto seconds = optionValue(argc, argv, "--report-frames")) {
    int n = 0;
    if (std::sscanf(seconds->c_str(), "%d", &n) == 1 && n >= 1 && n <= 3600) {
      options.reportFrames = n;
    } else {
      debugPrint("⚠️ Ignoring --report-frames " + *seconds + " (expected whole seconds, 1 to 3600)");
    }
  }
  return options;
}

QPointer<QWindow>& launchWindow() {
  static QPointer<QWindow> window;
  return window;
}

QIcon appWindowIcon() {
  QSvgRenderer renderer(QByteArray::fromStdString(appIconSvg()));
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

// What lives from the window's opening to the loop's end: the app's state
// container and the window over it.
class AppRuntime {
 public:
  static AppRuntime& instance() {
    static AppRuntime runtime;
    return runtime;
  }

  void showWindow(const EntryOptions& options) {
    container_ = std::make_unique<state::ProviderContainer>();
    // Without a configuration in force the app's screens would only fail
    // (or talk to a backend nobody chose): the window says what is wrong.
    const std::optional<ConfigurationIssue> issue = configurationIssue();
    ui::ViewPtr root = ui::providerScope(*container_, issue ? configurationView(*issue) : ui::make<SelvaneVPNApp>());
    window_ = std::make_unique<ui::WindowHost>(
        root, ui::WindowOptions{.size = options.windowSize,
                                .title = "Selvane VPN",
                                // The second back press on the home page sends the app to the background.
                                .onLeaveApp = [this] {
                                  if (window_) window_->minimize();
                                }});
    window_->window().setIcon(appWindowIcon());
    if (options.reportFrames) {
      window_->root().addPostFrameCallback([] { debugPrint("🪟 First frame drawn"); });
    }
    // Where the launch screen is, as large as the person may have made it;
    // it goes once this window's first frame is out.
    const QPointer<QWindow> launch = launchWindow();
    if (launch && launch->isVisible()) {
      window_->window().setGeometry(launch->geometry());
      window_->window().setWindowStates(launch->windowStates());
      window_->root().addPostFrameCallback([launch] {
        QTimer::singleShot(0, [launch] {
          if (launch) launch->close();
        });
      });
    }
    window_->show();
    if (options.screenshot && issue) {
      shootFirstFrame(*options.screenshot);
    } else if (options.screenshot) {
      watchForShell(*options.screenshot);
    }
    if (options.reportFrames) watchIdle(std::chrono::seconds(*options.reportFrames));
  }

  // Before the loop and the Qt application go: the window first, then the state.
  void shutdown() {
    screenshotWatch_.cancel();
    idleWatch_.cancel();
    idleSettle_.cancel();
    idleEnd_.cancel();
    window_.reset();
    // What the window's going ended (an update prompt still open) finishes
    // its continuations before the services go.
    for (int round = 0; round < 8; ++round) QCoreApplication::processEvents();
    // The app's services stop their timers while the loop is still there.
    UpdateService::resetInstance();
    AdMobService::resetInstance();
    NotificationService::resetInstance();
    VpnNotificationService::resetInstance();
    if (container_) container_->dispose();
    // Runs the providers' disposal ended (latency probes still waiting on
    // the network) unwind while the loop is there to resume them.
    for (int round = 0; round < 8; ++round) QCoreApplication::processEvents();
    container_.reset();
  }

 private:
  // The configuration screen in the language the user chose for the app.
  static ui::ViewPtr configurationView(ConfigurationIssue issue) {
    return ui::consumer([issue](ui::BuildContext&, state::ConsumerRef& ref) {
      const Locale locale = ref.watch(languageProvider);
      return ui::localeScope(ui::Locale{locale.languageCode(), locale.countryCode().value_or("")},
                             configurationScreen(issue));
    });
  }

  // Writes the configuration screen to `file` once the stored language had
  // time to come in (a local read).
  void shootFirstFrame(std::string file) {
    screenshotWatch_ = async::Timer::run(std::chrono::milliseconds(500), [this, file] {
      if (!window_) return;
      window_->root().drawFrame();
      if (window_->root().frame().save(QString::fromStdString(file), "PNG")) {
        debugPrint("✅ Screenshot written to " + file);
        debugPrint("🪟 Configuration screen shown");
      } else {
        debugPrint("❌ Screenshot not written to " + file);
      }
    });
  }

  // Writes the window's frame to `file` once the shell has drawn itself with
  // the catalogue loaded, and says what it showed.
  void watchForShell(std::string file) {
    screenshotWatch_ = async::Timer::periodic(std::chrono::milliseconds(250), [this, file](async::Timer& timer) {
      if (!window_ || MainShell::shownCount() == 0) return;
      const std::optional<std::size_t> nodes = loadedNodeCount(*container_);
      if (!nodes) return;
      timer.cancel();
      window_->root().drawFrame();
      if (window_->root().frame().save(QString::fromStdString(file), "PNG")) {
        debugPrint("✅ Screenshot written to " + file);
        debugPrint("🪟 Shell shows " + std::to_string(*nodes) + " nodes");
      } else {
        debugPrint("❌ Screenshot not written to " + file);
      }
    });
  }

  // Once the shell shows the catalogue, every node's latency has been
  // measured and the home page has played its entrance (the map's fly to the
  // exit and the exit's three pulse waves, about 5.5 s), counts the frames
  // drawn over `span` with nothing happening.
  void watchIdle(std::chrono::seconds span) {
    idleWatch_ = async::Timer::periodic(std::chrono::milliseconds(250), [this, span](async::Timer& timer) {
      if (!window_ || MainShell::shownCount() == 0 || !everyNodeMeasured(*container_)) return;
      timer.cancel();
      idleSettle_ = async::Timer::run(std::chrono::seconds(8), [this, span] {
        if (!window_) return;
        const int before = window_->root().frameCount();
        debugPrint("🪟 Idle watch started");
        idleEnd_ = async::Timer::run(span, [this, span, before] {
          if (!window_) return;
          debugPrint("🪟 Idle watch ended: " + std::to_string(window_->root().frameCount() - before) + " frames in " +
                     std::to_string(span.count()) + " s");
        });
      });
    });
  }

  async::Timer screenshotWatch_;
  async::Timer idleWatch_;
  async::Timer idleSettle_;
  async::Timer idleEnd_;
  std::unique_ptr<state::ProviderContainer> container_;
  std::unique_ptr<ui::WindowHost> window_;
};

}  // namespace
}  // namespace selvane::app

void selvane::app::setLaunchWindow(QWindow* window) { launchWindow() = window; }

extern "C" int selvane_app_main(int argc, char** argv) {
  using namespace selvane;
  app::installAppErrorHooks();
  app::installBuildErrorFallback();
  ui::installFonts();
  const app::EntryOptions options = app::parseOptions(argc, argv);
  if (auto* application = QCoreApplication::instance()) {
    QObject::connect(application, &QCoreApplication::aboutToQuit, [] { app::AppRuntime::instance().shutdown(); });
  }
  // Back from the background: fresh ad settings, then (half a second on) the
  // ads service decides on an app-open ad.
  app::SelvaneVPNApp::setOnReturnToForeground([] {
    async::unawaited(app::AdMobService::instance().refreshAdSettings(), "refreshing the ad settings");
    async::Timer::run(std::chrono::milliseconds(500), [] { app::AdMobService::instance().showAppOpenAd(); });
  });
  app::initializeApp(app::productionStartupServices()).onComplete([options](const async::Future<void>&) {
    try {
      app::AppRuntime::instance().showWindow(options);
    } catch (...) {
      reportUncaught("opening the window", std::current_exception());
    }
  });
  return kSelvaneAppRunning;
}
