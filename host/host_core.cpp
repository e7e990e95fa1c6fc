// The host's core, loaded by the launcher (main.cpp) once the launch screen
// is on screen: it registers the native VPN plug-in through its C entry
// point and starts the app library on the loop. The app and the plug-in meet
// only through the process's messenger.

#include "host/host_core.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "app/app_entry.h"
#include "netext/bundle.h"
#include "netext/vpn_framework.h"
#include "platform/config/config_file.h"
#include "platform/http/http_client.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/instance_lock.h"
#include "platform/webview/web_view.h"
#include "toolkit/async/qt_scheduler.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/plugin_registrar.h"
#include "toolkit/core/debug_print.h"

namespace {

constexpr const char* kPluginLibrary = "selvanevpn_plexa";
// The platform end of the openconnect, v2ray and adaptive-tunnel channels.
constexpr const char* kPeersLibrary = "selvane_tunnel_peers";
// The browser engine of the legal pages, loaded when the first one opens.
constexpr const char* kWebEngineLibrary = "selvane_webengine";

// The app bundle's information, as the VPN framework and the plug-in read it
// (the plug-in names a WireGuard tunnel after the app when the app names none).
selvane::netext::Bundle appBundle() {
  return selvane::netext::Bundle(selvane::netext::InfoDictionary{
      {"CFBundleIdentifier", std::string("com.app.selvanevpnbh")},
      {"CFBundleName", std::string("SELVANE VPN")},
      {"CFBundleDisplayName", std::string("SELVANE VPN")},
  });
}

// The value after `option` ("--config FILE"), if given.
std::optional<std::string> optionValue(int argc, char** argv, std::string_view option) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (option == argv[i]) return std::string(argv[i + 1]);
  }
  return std::nullopt;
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
// the plug-ins, then the app's start-up sequence. The exit code when the
// host ends here (1: it cannot start; 0: another app holds the data folder;
// both said on the log), nothing when the app goes on.
std::optional<int> startHost(int argc, char** argv, std::unique_ptr<selvane::netext::VpnFramework>& vpnFramework) {
  // The system's VPN framework: it finds the profiles and a tunnel left
  // running in the data folder, so it comes after the folder is chosen and
  // before the plug-in that drives it. It lives as long as the process.
  try {
    std::vector<std::string> arguments(argv, argv + argc);
    if (auto folder = selvane::platform::DataFolder::fromArguments(arguments)) {
      selvane::platform::DataFolder::use(*folder);
    }
    // One app per data folder, before anything reads or attaches to what it holds.
    if (auto running = selvane::platform::InstanceLock::take(selvane::platform::DataFolder::path())) {
      selvane::debugPrint("⚠️ " + *running);
      return 0;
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
    return 1;
  }

  // The app's start-up sequence finds the file; --config names it.
  if (auto config = optionValue(argc, argv, "--config")) selvane::platform::ConfigFile::usePath(*config);
  return std::nullopt;
}


// What lives from the start to the loop's end, ended in reverse order before
// the application object goes.
struct Running {
  std::unique_ptr<selvane::async::QtScheduler> scheduler;
  std::unique_ptr<QSocketNotifier> signalWatch;
  std::unique_ptr<selvane::netext::VpnFramework> vpnFramework;
};

Running& running() {
  static Running r;
  return r;
}

}  // namespace

extern "C" int selvane_host_start(int argc, char** argv, QWindow* launchWindow) {
  Running& r = running();
  r.scheduler = std::make_unique<selvane::async::QtScheduler>();
  selvane::async::Scheduler::install(r.scheduler.get());
  r.signalWatch = quitOnSignals();
  selvane::app::setLaunchWindow(launchWindow);
  if (auto ended = startHost(argc, argv, r.vpnFramework)) return *ended;
  return selvane_app_main(argc, argv);
}

extern "C" void selvane_host_stop() {
  Running& r = running();
  r.vpnFramework.reset();
  r.signalWatch.reset();
  r.scheduler.reset();
}
