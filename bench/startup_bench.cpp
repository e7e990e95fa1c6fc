// The whole app as a user starts it, measured from outside as processes:
//
// - Start-up: from starting the host (headless, against the local backend,
//   a later launch with onboarding done) to the launch screen's first frame,
//   to the root view's first frame (after the start-up sequence) and to the
//   first frame of the main shell, side by side with a bare Qt raster window
//   that paints one frame of the same size (bench_bare_window), the two
//   started in turn in every iteration so the ratio holds while the
//   machine's speed drifts. The shell comes after the splash, which shows for
//   a fixed 1.5 s by design: the shell figure is reported with and without it.
// - The same with the backend unreachable: its address is a loopback port
//   whose listener never answers, so every request waits for its time-out
//   and the start-up sequence runs to its bounds. The launch screen must
//   still come at once.
// - Idle: once the shell shows the catalogue, the frames the window draws and
//   the processor time the process uses over a fixed, measured interval; the
//   same over 20 s with a catalogue of 10,000 nodes, whose latency round
//   must have ended by then.
// - Idle memory: the shell's resident memory, alternately with the web
//   engine's library loaded from the start (LD_PRELOAD, as when the host
//   linked it) and as the host runs now (loaded with the first legal page).
//
// Run pinned, e.g. `taskset -c 2,3 build/bench/bench/bench_startup`.
// Figures and the machine go to docs/performance.md.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "devserver/testing/devserver_process.h"

namespace {

namespace fs = std::filesystem;
using selvane::devserver::testing::DevServerOptions;
using selvane::devserver::testing::DevServerProcess;

constexpr double kSplashMs = 1500;
constexpr int kIdleSeconds = 10;

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Ends the benchmark with `message`; the text outlives the report, which
// reads it after the benchmark returns.
void skip(benchmark::State& state, std::string message) {
  static std::string kept;
  kept = std::move(message);
  state.SkipWithError(kept.c_str());
}

// A child process whose output is read as it comes, with the time each
// awaited line appeared (milliseconds since the start).
class Child {
 public:
  Child(const QString& program, const QStringList& arguments, const QStringList& environment = {}) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    if (!environment.isEmpty()) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      for (const QString& entry : environment) env.insert(entry.section('=', 0, 0), entry.section('=', 1));
      process_.setProcessEnvironment(env);
    }
    clock_.start();
    process_.start(program, arguments);
  }
  ~Child() {
    if (process_.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
      if (!process_.waitForFinished(20000)) {
        process_.kill();
        process_.waitForFinished(5000);
      }
    }
  }

  std::optional<double> waitFor(const QString& text, int limitMs = 60000) {
    while (!output_.contains(text)) {
      if (process_.state() == QProcess::NotRunning || clock_.elapsed() > limitMs) return std::nullopt;
      process_.waitForReadyRead(5);
      output_ += QString::fromUtf8(process_.readAll());
    }
    return clock_.nsecsElapsed() / 1e6;
  }

  qint64 pid() const { return process_.processId(); }
  const QString& output() const { return output_; }

 private:
  QProcess process_;
  QElapsedTimer clock_;
  QString output_;
};

// Processor time (user + system) the process has used so far, in seconds.
double cpuSeconds(qint64 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command name (which may hold blanks) start at ") ".
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    if (i == 15) break;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A figure of /proc/PID/status in MiB ("VmRSS", "RssAnon"), or -1.
double statusMiB(qint64 pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;  // kB
  }
  return -1;
}

// Resident memory of the process, in MiB (VmRSS).
double residentMiB(qint64 pid) { return statusMiB(pid, "VmRSS"); }

// A loopback port that takes connections into its queue and never answers:
// to the app, a backend that does not respond.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 512) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The local backend (or a silent port in its place) and a fresh data folder
// for each launch of the app.
class AppUnderTest {
 public:
  explicit AppUnderTest(bool reachable = true, int nodes = 64) : server_(options(nodes)) {
    root_ = fs::temp_directory_path() / ("selvane-startup-bench-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    config_ = root_ / "config.env";
    const std::string url = reachable ? server_.httpsUrl() : "https://127.0.0.1:" + std::to_string(silent_.port());
    writeFile(config_, "API_BASE_URL=" + url + "\nAPI_TOKEN_MOBILE=bench-token\n");
    fs::permissions(config_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
  ~AppUnderTest() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A later launch: onboarding done, English.
  QStringList arguments(const QStringList& extra = {}) {
    const fs::path data = root_ / ("data-" + std::to_string(++launches_));
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    writeFile(data / "preferences.json", R"({"onboarding_done": true, "language_code": "en"})");
    return QStringList{QStringLiteral("--headless"), QStringLiteral("--data-dir"), q(data),
                       QStringLiteral("--config"), q(config_), QStringLiteral("--trust-ca"),
                       q(DevServerProcess::caFile()), QStringLiteral("--window-size"), QStringLiteral("1280x800")} +
           extra;
  }

 private:
  static DevServerOptions options(int nodes) {
    DevServerOptions o;
    o.nodes = nodes;
    o.apiToken = "bench-token";
    o.logSecrets = false;
    return o;
  }

  DevServerProcess server_;
  SilentPort silent_;
  fs::path root_;
  fs::path config_;
  int launches_ = 0;
};

// One launch after another, each paired with a bare window started just
// before it; with the backend unreachable (state.range(0) == 0) the shell
// comes after the start-up sequence's bounds.
void coldStart(benchmark::State& state, bool reachable) {
  AppUnderTest app(reachable);
  std::vector<double> bare, launch, first, shell;
  const int limitMs = reachable ? 60000 : 120000;
  for (auto _ : state) {
    {
      Child window(QStringLiteral(SELVANE_BARE_WINDOW_PATH), {});
      const auto painted = window.waitFor(QStringLiteral("painted"));
      if (!painted) {
        skip(state, "the bare window did not paint");
        return;
      }
      bare.push_back(*painted);
    }
    Child host(QStringLiteral(SELVANE_HOST_PATH), app.arguments({QStringLiteral("--report-frames"), QStringLiteral("1")}));
    const auto launched = host.waitFor(QStringLiteral("🪟 Launch frame drawn"), limitMs);
    const auto drawn = host.waitFor(QStringLiteral("🪟 First frame drawn"), limitMs);
    const auto shown = host.waitFor(QStringLiteral("✅ Main shell shown"), limitMs);
    if (!launched || !drawn || !shown) {
      skip(state, "the app did not reach the shell: " + host.output().right(2000).toStdString());
      return;
    }
    launch.push_back(*launched);
    first.push_back(*drawn);
    shell.push_back(*shown);
    state.SetIterationTime(*shown / 1000);
  }
  const double b = median(bare);
  state.counters["bare_window_ms"] = b;
  state.counters["launch_frame_ms"] = median(launch);
  state.counters["launch_frame_ratio"] = median(launch) / b;
  state.counters["root_frame_ms"] = median(first);
  state.counters["shell_frame_ms"] = median(shell);
  state.counters["shell_without_splash_ms"] = median(shell) - kSplashMs;
}

void BM_ColdStartToShellFrame(benchmark::State& state) { coldStart(state, true); }
BENCHMARK(BM_ColdStartToShellFrame)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_ColdStartBackendUnreachable(benchmark::State& state) { coldStart(state, false); }
BENCHMARK(BM_ColdStartBackendUnreachable)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The shell's resident memory once idle, alternately with the web engine's
// library loaded from the start (as when the host linked it) and on demand.
void BM_IdleShellMemory(benchmark::State& state) {
  AppUnderTest app;
  std::vector<double> linked, onDemand;
  for (auto _ : state) {
    for (bool preload : {true, false}) {
      const QStringList environment =
          preload ? QStringList{QStringLiteral("LD_PRELOAD=") + QStringLiteral(SELVANE_WEBENGINE_PATH)} : QStringList{};
      Child host(QStringLiteral(SELVANE_HOST_PATH), app.arguments({QStringLiteral("--report-frames"), QStringLiteral("1")}),
                 environment);
      if (!host.waitFor(QStringLiteral("🪟 Idle watch started"))) {
        skip(state, "the idle watch did not start: " + host.output().right(2000).toStdString());
        return;
      }
      (preload ? linked : onDemand).push_back(residentMiB(host.pid()));
    }
    state.SetIterationTime(1);
  }
  state.counters["rss_engine_linked_MiB"] = median(linked);
  state.counters["rss_engine_on_demand_MiB"] = median(onDemand);
  state.counters["rss_saved_MiB"] = median(linked) - median(onDemand);
}
BENCHMARK(BM_IdleShellMemory)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

// Frames and processor time over `seconds` once the shell has settled, with
// a catalogue of `nodes`.
void idleShell(benchmark::State& state, int nodes, int seconds) {
  AppUnderTest app(true, nodes);
  for (auto _ : state) {
    Child host(QStringLiteral(SELVANE_HOST_PATH),
               app.arguments({QStringLiteral("--report-frames"), QString::number(seconds)}));
    const auto started = host.waitFor(QStringLiteral("🪟 Idle watch started"), 120000);
    const double cpuBefore = cpuSeconds(host.pid());
    const auto ended = host.waitFor(QStringLiteral("🪟 Idle watch ended"), 120000 + seconds * 1000);
    const double cpuAfter = cpuSeconds(host.pid());
    if (!started || !ended || cpuBefore < 0 || cpuAfter < 0) {
      skip(state, "the idle watch did not run: " + host.output().right(2000).toStdString());
      return;
    }
    const double span = (*ended - *started) / 1000;
    const QRegularExpression frames(QStringLiteral("Idle watch ended: (\\d+) frames"));
    const auto match = frames.match(host.output());
    state.SetIterationTime(span);
    state.counters["nodes"] = nodes;
    state.counters["settled_after_s"] = *started / 1000;
    state.counters["idle_s"] = span;
    state.counters["idle_frames"] = match.hasMatch() ? match.captured(1).toDouble() : -1;
    state.counters["idle_cpu_percent_of_a_core"] = (cpuAfter - cpuBefore) / span * 100;
  }
}

void BM_IdleShell(benchmark::State& state) { idleShell(state, 64, kIdleSeconds); }
BENCHMARK(BM_IdleShell)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// A person with a large catalogue leaves the app open in the background.
void BM_IdleShell10k(benchmark::State& state) { idleShell(state, 10000, 20); }
BENCHMARK(BM_IdleShell10k)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Resident memory of the bare window, kept open after its first frame with
// `libraries` loaded, in MiB; nullopt if it did not paint.
std::optional<double> bareWindowMiB(const QStringList& libraries) {
  QStringList arguments{QStringLiteral("--stay")};
  for (const QString& library : libraries) arguments << QStringLiteral("--load") << library;
  Child bare(QStringLiteral(SELVANE_BARE_WINDOW_PATH), arguments);
  if (!bare.waitFor(QStringLiteral("painted"))) return std::nullopt;
  return statusMiB(bare.pid(), "VmRSS");
}

// Resident memory of the settled shell with a catalogue of `range(0)` nodes,
// beside the floor measured in the same run: the bare window kept open after
// its first frame with the libraries the host runs on loaded (the host's
// core with the app and the layers beneath, both plug-ins, Qt's widgets for
// the application object). `floor_app_library_mb` is the older, smaller
// floor with the app's library alone. Goal: the floor plus at most 2 KB a
// node.
void BM_IdleMemory(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  AppUnderTest app(true, nodes);
  QStringList hostLibraries{QStringLiteral("libQt6Widgets.so.6"), QStringLiteral(SELVANE_HOST_CORE_LIBRARY),
                            QStringLiteral(SELVANE_PLUGIN_LIBRARY)};
  if (const QString peers = QStringLiteral(SELVANE_PEERS_LIBRARY); !peers.isEmpty()) hostLibraries << peers;
  for (auto _ : state) {
    const auto appFloor = bareWindowMiB({QStringLiteral(SELVANE_APP_LIBRARY)});
    const auto floor = bareWindowMiB(hostLibraries);
    if (!appFloor || !floor) {
      skip(state, "the bare window did not paint");
      return;
    }
    // A watch of five seconds: the window has rested (two seconds without a
    // frame) before the figure is read, whenever the entrance's last frame fell.
    Child host(QStringLiteral(SELVANE_HOST_PATH), app.arguments({QStringLiteral("--report-frames"), QStringLiteral("5")}));
    const auto ended = host.waitFor(QStringLiteral("🪟 Idle watch ended"), 180000);
    if (!ended) {
      skip(state, "the idle watch did not run: " + host.output().right(2000).toStdString());
      return;
    }
    const double rss = statusMiB(host.pid(), "VmRSS");
    state.SetIterationTime(*ended / 1000);
    state.counters["nodes"] = nodes;
    state.counters["floor_app_library_mb"] = *appFloor;
    state.counters["floor_mb"] = *floor;
    state.counters["rss_mb"] = rss;
    state.counters["anon_mb"] = statusMiB(host.pid(), "RssAnon");
    state.counters["file_mb"] = statusMiB(host.pid(), "RssFile");
    state.counters["ratio_to_floor"] = rss / *floor;
    state.counters["kb_per_node_over_floor"] = (rss - *floor) * 1024 / nodes;
  }
}
BENCHMARK(BM_IdleMemory)->Arg(64)->Arg(10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
