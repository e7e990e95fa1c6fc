// The SELVANE VPN client's executable: a launcher that links only Qt. It
// answers --help, shows the launch screen at once and, once that is on
// screen, loads the host's core (libselvane_host, with the app, the VPN
// framework and the layers beneath) from its own folder and runs the loop.

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <dlfcn.h>

#include "host/host_core.h"
#include "host/launch_icon.h"
#include "host/launch_window.h"

namespace {

// The core's answer when the loop should run (kSelvaneAppRunning).
constexpr int kRunning = -1;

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

bool hasFlag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (flag == argv[i]) return true;
  }
  return false;
}

// The value after `option` ("--window-size 800x900"), if given.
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


// A line on the log as the app's own lines go (standard error).
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (hasFlag(argc, argv, "--help") || hasFlag(argc, argv, "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Offscreen must be chosen before the application object exists.
  if (hasFlag(argc, argv, "--headless")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The project's font configuration: an installed app carries it beside
  // itself, a build names the source tree's.
  const std::filesystem::path folder = executableFolder();
  if (!std::getenv("FONTCONFIG_FILE")) {
    const auto installed = folder / "fonts.conf";
    const char* fonts = std::filesystem::exists(installed) ? installed.c_str() : SELVANE_FONTCONFIG_FILE;
    if (*fonts) setenv("FONTCONFIG_FILE", fonts, 1);
  }
  // The web view's engine, loaded when a legal page first opens, draws with
  // OpenGL contexts shared from the application's start, and in widgets.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("SELVANE VPN"));

  // The launch screen goes up before anything else is done; the rest of the
  // start runs once it is on screen, and the app's window replaces it.
  // Once the app's window has taken its place and closed it, the launch
  // screen goes, and with it a backing store the size of the window.
  QPointer<selvane::host::LaunchWindow> launch =
      new selvane::host::LaunchWindow(launchWindowSize(argc, argv), selvane::host::kLaunchIconSvg);
  QObject::connect(launch, &QWindow::visibleChanged, launch, [window = launch.data()](bool visible) {
    if (!visible) window->deleteLater();
  });
  const bool reportFrames = optionValue(argc, argv, "--report-frames").has_value();
  using Start = int (*)(int, char**, QWindow*);
  using Stop = void (*)();
  Stop stop = nullptr;
  bool started = false;
  auto start = [&] {
    if (started) return;
    started = true;
    const std::string core = (folder / "libselvane_host.so").string();
    // Never unloaded: the app lives in it until the process ends.
    void* handle = ::dlopen(core.c_str(), RTLD_NOW | RTLD_GLOBAL);
    auto entry = handle ? reinterpret_cast<Start>(::dlsym(handle, kHostStartEntry)) : nullptr;
    if (!entry) {
      say(std::string("❌ SELVANE VPN cannot start: ") + (handle ? "no entry point in " + core : ::dlerror()));
      QCoreApplication::exit(1);
      return;
    }
    stop = reinterpret_cast<Stop>(::dlsym(handle, kHostStopEntry));
    const int result = entry(argc, argv, launch);
    if (result != kRunning) QCoreApplication::exit(result);
  };
  launch->onFirstFrame = [&] {
    if (reportFrames) say("🪟 Launch frame drawn");
    start();
  };
  QTimer::singleShot(kLaunchFrameWait, launch, start);
  launch->show();
  const int exitCode = application.exec();
  if (stop) stop();
  delete launch;
  return exitCode;
}
