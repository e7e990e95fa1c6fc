// The host process of the SELVANE VPN client: it owns the event loop, registers
// the native VPN plug-in through its C entry point, and starts the app library.
// The app and the plug-in meet only through the process's messenger.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "app/app_entry.h"
#include "app/shared/components/app_images.h"
#include "host/launch_window.h"
#include "netext/bundle.h"
#include "netext/vpn_framework.h"
#include "platform/config/config_file.h"
#include "platform/http/http_client.h"
#include "platform/storage/data_folder.h"
#include "platform/webview/web_view.h"
#include "toolkit/async/qt_scheduler.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/plugin_registrar.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/text.h"

namespace {

constexpr const char* kPluginLibrary = "selvanevpn_plexa";
// The platform end of the openconnect, v2ray and adaptive-tunnel channels.
constexpr const char* kPeersLibrary = "selvane_tunnel_peers";
// The browser engine of the legal pages, loaded when the first one opens.
constexpr const char* kWebEngineLibrary = "selvane_webengine";

constexpr const char* kUsage = R"(Usage: selvane-vpn [OPTION]...
The SELVANE VPN client.

  --config FILE           the configuration file (keys API_BASE_URL and
                          API_TOKEN_MOBILE, as in config.env.template); without
                          it: $XDG_CONFIG_HOME/selvane-vpn/config.env (or
                          ~/.config/...), then /etc/selvane-vpn/config.env
  --data-dir DIR          the app's private data folder (default:
                          $XDG_DATA_HOME/selvane-vpn or ~/.local/share/selvane-vpn)
  --trust-ca FILE         trust the certificate authorities of this PEM file
                          beside the system's (a local backend's test CA)
  --headless              run without a display (Qt's offscreen platform)
  --window-size WxH       the window's first size in logical pixels (1280x800)
  --screenshot FILE       write a PNG of the window once the main shell shows
                          the node catalogue (or the configuration message)
  --report-frames SECONDS say when the first frames are drawn, then count the
                          frames of SECONDS idle seconds (the start-up benchmark)
  -h, --help              print this help and exit

SIGINT and SIGTERM stop the app cleanly.
)";

// How long the start waits for the launch screen to be shown before it goes
// on regardless (a window the desktop never exposes, say).
constexpr auto kLaunchFrameWait = std::chrono::milliseconds(500);

// The app bundle's information, as the VPN framework and the plug-in read it
// (the plug-in names a WireGuard tunnel after the app when the app names none).
selvane::netext::Bundle appBundle() {
  return selvane::netext::Bundle(selvane::netext::InfoDictionary{
      {"CFBundleIdentifier", std::string("com.app.selvanevpnbh")},
      {"CFBundleName", std::string("SELVANE VPN")},
      {"CFBundleDisplayName", std::string("SELVANE VPN")},
  });
}

bool hasFlag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (flag == argv[i]) return true;
  }
  return false;
}

// The value after `option` ("--config FILE"), if given.
std::optional<std::string> optionValue(int argc, char** argv, std::string_view option) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (option == argv[i]) return std::string(argv[i + 1]);
  }
  return std::nullopt;
}

// "--window-size 800x900", as the app reads it; else the app's default.
QSize launchWindowSize(int argc, char** argv) {
  if (auto size = optionValue(argc, argv, "--window-size")) {
    int w = 0, h = 0;
    if (std::sscanf(size->c_str(), "%dx%d", &w, &h) == 2 && w >= 320 && h >= 320 && w <= 8192 && h <= 8192) {
      return QSize(w, h);
    }
  }
  return QSize(1280, 800);
}

// The folder of the executable, before the application object can say.
std::filesystem::path executableFolder() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

// SIGINT and SIGTERM end the loop cleanly: the handler only writes a byte,
// the loop reads it and quits, so the app shuts down on its own thread.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

std::unique_ptr<QSocketNotifier> quitOnSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
    char byte = 0;
    [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
    selvane::debugPrint("✅ Stopping on a signal");
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  return notifier;
}

// Everything after the launch screen: the data folder, the VPN framework,
// the plug-ins, then the app's start-up sequence. False when the host cannot
// start (said on the log).
bool startHost(int argc, char** argv, std::unique_ptr<selvane::netext::VpnFramework>& vpnFramework) {
  // The system's VPN framework: it finds the profiles and a tunnel left
  // running in the data folder, so it comes after the folder is chosen and
  // before the plug-in that drives it. It lives as long as the process.
  try {
    std::vector<std::string> arguments(argv, argv + argc);
    if (auto folder = selvane::platform::DataFolder::fromArguments(arguments)) {
      selvane::platform::DataFolder::use(*folder);
    }

    // A certificate authority to trust beside the system's (the local
    // backend's test CA); certificate errors are never ignored.
    if (auto ca = optionValue(argc, argv, "--trust-ca")) {
      selvane::platform::http::trustCaCertificates(*ca);
      selvane::debugPrint("✅ Trusting the certificate authority in " + *ca);
    }

    selvane::netext::Bundle::setMain(appBundle());
    selvane::netext::VpnFramework::Options options;
    // A running tunnel's traffic grows while the app runs.
    options.tickInterval = std::chrono::seconds(1);
    vpnFramework = std::make_unique<selvane::netext::VpnFramework>(std::move(options));

    const QDir folder(QCoreApplication::applicationDirPath());
    selvane::channels::PluginRegistrar registrar(selvane::channels::MessengerPair::process().platform());
    const QString pluginPath = folder.filePath(QStringLiteral("lib%1.so").arg(kPluginLibrary));
    selvane::channels::loadPlugin(pluginPath.toStdString(), selvane::channels::pluginEntrySymbol(kPluginLibrary),
                                  registrar);
    selvane::debugPrint(std::string("✅ Plug-in ") + kPluginLibrary + " registered");
    const QString peersPath = folder.filePath(QStringLiteral("lib%1.so").arg(kPeersLibrary));
    selvane::channels::loadPlugin(peersPath.toStdString(), selvane::channels::pluginEntrySymbol(kPeersLibrary),
                                  registrar);
    selvane::debugPrint(std::string("✅ Plug-in ") + kPeersLibrary + " registered");
    selvane::platform::WebView::useEngineLibrary(
        folder.filePath(QStringLiteral("lib%1.so").arg(kWebEngineLibrary)).toStdString());
  } catch (const std::exception& e) {
    selvane::debugPrint(std::string("❌ SELVANE VPN cannot start: ") + e.what());
    return false;
  }

  // The app's start-up sequence finds the file; --config names it.
  if (auto config = optionValue(argc, argv, "--config")) selvane::platform::ConfigFile::usePath(*config);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (hasFlag(argc, argv, "--help") || hasFlag(argc, argv, "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Offscreen must be chosen before the application object exists.
  if (hasFlag(argc, argv, "--headless")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // An installed app carries its font configuration beside itself.
  if (const auto fonts = executableFolder() / "fonts.conf"; !std::getenv("FONTCONFIG_FILE") && std::filesystem::exists(fonts)) {
    setenv("FONTCONFIG_FILE", fonts.c_str(), 1);
  }
  selvane::ui::useProjectFontConfig();
  // The web view's engine, loaded when a legal page first opens, draws with
  // OpenGL contexts shared from the application's start.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("SELVANE VPN"));

  selvane::async::QtScheduler scheduler;
  selvane::async::Scheduler::install(&scheduler);
  const auto signalWatch = quitOnSignals();

  // The launch screen goes up before anything else is done, and the rest of
  // the start runs once it is on screen; the app's window replaces it.
  selvane::host::LaunchWindow launch(launchWindowSize(argc, argv), selvane::app::appIconSvg());
  selvane::app::setLaunchWindow(&launch);
  const bool reportFrames = optionValue(argc, argv, "--report-frames").has_value();
  std::unique_ptr<selvane::netext::VpnFramework> vpnFramework;
  bool started = false;
  auto start = [&] {
    if (started) return;
    started = true;
    if (!startHost(argc, argv, vpnFramework)) {
      QCoreApplication::exit(1);
      return;
    }
    const int running = selvane_app_main(argc, argv);
    if (running != kSelvaneAppRunning) QCoreApplication::exit(running);
  };
  launch.onFirstFrame = [&] {
    if (reportFrames) selvane::debugPrint("🪟 Launch frame drawn");
    start();
  };
  QTimer::singleShot(kLaunchFrameWait, &launch, start);
  launch.show();
  return application.exec();
}
