// The host process of the SELVANE VPN client: it owns the event loop, registers
// the native VPN plug-in through its C entry point, and starts the app library.
// The app and the plug-in meet only through the process's messenger.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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
#include "platform/webengine/qt_web_engine_view.h"
#include "toolkit/async/qt_scheduler.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/plugin_registrar.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/text.h"

namespace {

constexpr const char* kPluginLibrary = "selvanevpn_plexa";
// The platform end of the openconnect, v2ray and adaptive-tunnel channels.
constexpr const char* kPeersLibrary = "selvane_tunnel_peers";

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

}  // namespace

int main(int argc, char** argv) {
  // Offscreen must be chosen before the application object exists.
  if (hasFlag(argc, argv, "--headless")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  selvane::ui::useProjectFontConfig();
  // The web view's engine is set up before the application object, whose
  // widgets it draws in (a QApplication for that reason).
  selvane::platform::prepareQtWebEngine();
  QApplication application(argc, argv);
  selvane::platform::installQtWebEngine();
  QCoreApplication::setApplicationName(QStringLiteral("SELVANE VPN"));

  selvane::async::QtScheduler scheduler;
  selvane::async::Scheduler::install(&scheduler);

  // The system's VPN framework: it finds the profiles and a tunnel left
  // running in the data folder, so it comes after the folder is chosen and
  // before the plug-in that drives it. It lives as long as the process.
  std::unique_ptr<selvane::netext::VpnFramework> vpnFramework;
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

    selvane::channels::PluginRegistrar registrar(selvane::channels::MessengerPair::process().platform());
    const QString pluginPath =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("lib%1.so").arg(kPluginLibrary));
    selvane::channels::loadPlugin(pluginPath.toStdString(), selvane::channels::pluginEntrySymbol(kPluginLibrary),
                                  registrar);
    selvane::debugPrint(std::string("✅ Plug-in ") + kPluginLibrary + " registered");
    const QString peersPath =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("lib%1.so").arg(kPeersLibrary));
    selvane::channels::loadPlugin(peersPath.toStdString(), selvane::channels::pluginEntrySymbol(kPeersLibrary),
                                  registrar);
    selvane::debugPrint(std::string("✅ Plug-in ") + kPeersLibrary + " registered");
  } catch (const std::exception& e) {
    selvane::debugPrint(std::string("❌ SELVANE VPN cannot start: ") + e.what());
    return 1;
  }

  // The app's start-up sequence loads the file; the host only says which one.
  if (auto config = optionValue(argc, argv, "--config")) selvane::platform::ConfigFile::usePath(*config);
  const auto signalWatch = quitOnSignals();

  const int started = selvane_app_main(argc, argv);
  if (started != kSelvaneAppRunning) return started;
  return application.exec();
}
