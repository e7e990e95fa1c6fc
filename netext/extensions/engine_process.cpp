/*
 * Runs an external tool as the leader of its own process group and clears up after one that an
 * earlier run left behind. EngineProcess starts the tool, signals its group and reports its exit,
 * but does not write the record: its owner calls writeEngineRecord(). cleanEngineLeftovers() reads
 * that record back, ends the process if it is still the same one, then deletes routes and devices
 * through runTool() and removes the file.
 */
#include "netext/extensions/engine_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "netext/private_file.h"
#include "platform/json/json_read.h"

namespace selvane::netext::extension {
namespace {

// Reads to the end of the stream, because files under /proc report a size of 0. A file that cannot
// be opened gives an empty text.
std::string readWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Whether `pid` still runs `record`'s program with its marker: a pid used
// again by another process is left alone.
bool isRecordedProcess(const EngineRecord& record) {
  // The caller signals the negated pid, and kill(-1) would reach every process it may signal.
  if (record.pid <= 1) return false;
  const auto proc = std::filesystem::path("/proc") / std::to_string(record.pid);
  // The kernel cuts comm to 15 characters, so the recorded program name must have that form.
  std::string comm = readWhole(proc / "comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == ' ')) comm.pop_back();
  if (comm != record.program) return false;
  // Arguments are separated by NUL bytes here, so the marker must lie within one argument.
  std::string cmdline = readWhole(proc / "cmdline");
  return record.marker.empty() || cmdline.find(record.marker) != std::string::npos;
}

// Signal 0 only tests whether the process exists. With 20 ms between tries, 100 tries wait about 2
// seconds.
bool waitGone(std::int64_t pid, int tries) {
  for (int i = 0; i < tries; ++i) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    ::usleep(20000);
  }
  return false;
}

}  // namespace

// Nothing means there is no record. One that cannot be read or parsed gives an empty record with
// pid 0, so the cleaning signals no process but still removes the file.
std::optional<EngineRecord> readEngineRecord(const std::filesystem::path& file) {
  try {
    auto text = detail::readPrivateFile(file);
    if (!text) return std::nullopt;
    const auto json = platform::json::decodePlain(*text);
    EngineRecord record;
    if (json.contains("pid") && json["pid"].is_number_integer()) record.pid = json["pid"].get<std::int64_t>();
    // value() throws when the entry has another type, which discards the whole record through the
    // catch below.
    record.program = json.value("program", std::string());
    record.marker = json.value("marker", std::string());
    for (const auto& device : json.value("devices", nlohmann::json::array())) {
      if (device.is_string()) record.devices.push_back(device.get<std::string>());
    }
    for (const auto& route : json.value("routes", nlohmann::json::array())) {
      if (route.is_string()) record.routes.push_back(route.get<std::string>());
    }
    return record;
  } catch (const std::exception&) {
    return EngineRecord{};
  }
}

void writeEngineRecord(const std::filesystem::path& file, const EngineRecord& record) {
  nlohmann::json json{{"pid", record.pid},
                      {"program", record.program},
                      {"marker", record.marker},
                      {"devices", record.devices},
                      {"routes", record.routes}};
  detail::writePrivateFile(file, json.dump());
}

std::optional<std::string> cleanEngineLeftovers(const std::filesystem::path& file) {
  auto record = readEngineRecord(file);
  if (!record) return std::nullopt;
  std::vector<std::string> done;
  // The process goes first, so that it no longer uses the routes and devices deleted after it.
  if (isRecordedProcess(*record)) {
    ::kill(-static_cast<pid_t>(record->pid), SIGTERM);
    if (!waitGone(record->pid, 100)) {
      ::kill(-static_cast<pid_t>(record->pid), SIGKILL);
      waitGone(record->pid, 100);
    }
    done.push_back(record->program + " (pid " + std::to_string(record->pid) + ")");
  }
  for (const auto& route : record->routes) {
    QStringList args{"route", "del"};
    for (const auto& word : QString::fromStdString(route).split(' ', Qt::SkipEmptyParts)) args << word;
    if (runTool("ip", args) == 0) done.push_back("route " + route);
  }
  for (const auto& device : record->devices) {
    if (!networkDeviceExists(device)) continue;
    if (runTool("ip", {"link", "delete", "dev", QString::fromStdString(device)}) == 0) done.push_back("device " + device);
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  if (done.empty()) return std::nullopt;
  std::string line = "removed what an earlier tunnel left:";
  for (const auto& item : done) line += " " + item + ";";
  line.pop_back();
  return line;
}

bool networkDeviceExists(const std::string& name) {
  // /proc/self/net follows the process's namespace (sysfs shows the one it was mounted in).
  std::ifstream table("/proc/self/net/dev");
  std::string line;
  while (std::getline(table, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto first = line.find_first_not_of(' ');
    // In "  tun0: 5" first is 2 and colon is 6, so the four characters between them are compared
    // with the name. The table's heading lines have no colon.
    if (first < colon && line.compare(first, colon - first, name) == 0 && colon - first == name.size()) return true;
  }
  return false;
}

// Blocks the caller. The bound applies to the start and to the run separately, so the default of
// 5000 allows about 11 seconds with the final wait after kill(). `output` is left untouched when
// -1 comes from a failed start or a time-out.
int runTool(const std::string& program, const QStringList& arguments, std::string* output, int timeoutMs) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(QString::fromStdString(program), arguments);
  if (!process.waitForStarted(timeoutMs)) return -1;
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(1000);
    return -1;
  }
  if (output) *output = process.readAll().toStdString();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

EngineProcess::EngineProcess(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}

EngineProcess::~EngineProcess() {
  if (running()) {
    signalGroup(SIGKILL);
    if (process_) {
      // Cuts the finished signal before the wait, so the exited callback does not run during
      // destruction.
      process_->disconnect();
      process_->waitForFinished(2000);
    }
  }
}

bool EngineProcess::running() const { return process_ && process_->state() != QProcess::NotRunning; }

// A negative pid addresses the whole group. pid_ keeps its value after the tool ends, so running()
// guards against signalling a number that is in use again.
void EngineProcess::signalGroup(int signal) {
  if (pid_ > 1 && running()) ::kill(-static_cast<pid_t>(pid_), signal);
}

std::optional<std::string> EngineProcess::start(const std::string& program, const QStringList& arguments,
                                                const std::filesystem::path& logFile) {
  process_ = std::make_unique<QProcess>();
  process_->setProgram(QString::fromStdString(program));
  process_->setArguments(arguments);
  process_->setStandardInputFile(QProcess::nullDevice());
  // Creates the log with mode 0600 before Qt opens it by name; the fchmod also narrows the mode of
  // an existing file.
  if (const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  process_->setStandardOutputFile(QString::fromStdString(logFile.string()), QIODevice::Append);
  process_->setStandardErrorFile(QString::fromStdString(logFile.string()), QIODevice::Append);
  // Taken before the fork, for the child to compare with.
  const pid_t parent = ::getpid();
  // Runs in the child between fork and exec, so keep to plain system calls here. The kernel ties
  // the death signal to the thread that forked: call start() from a thread that lasts as long as
  // the tool.
  process_->setChildProcessModifier([parent] {
    // A group of its own, so a stop reaches everything it started; and it
    // goes when the extension goes, however the extension ends.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the extension ended before prctl took effect, no signal would come; the changed parent
    // pid shows it.
    if (::getppid() != parent) ::_exit(127);
    // Keeps the network capability across exec when the extension holds it
    // without being root (file capabilities); harmless otherwise.
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, 12 /* CAP_NET_ADMIN */, 0, 0);
  });
  QObject::connect(process_.get(), &QProcess::finished, process_.get(),
                   [this](int code, QProcess::ExitStatus status) {
                     if (callbacks_.exited) callbacks_.exited(code, status == QProcess::CrashExit);
                   });
  process_->start();
  if (!process_->waitForStarted(5000)) {
    // Copied before the reset, which destroys the object holding the text and makes running()
    // false again.
    const std::string why = process_->errorString().toStdString();
    process_.reset();
    return "Could not start " + program + ": " + why;
  }
  // Also the group's id, since the child made itself the leader.
  pid_ = process_->processId();
  return std::nullopt;
}

}  // namespace selvane::netext::extension
