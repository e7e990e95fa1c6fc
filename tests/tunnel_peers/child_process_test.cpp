// The engines' process contract: the environment, input and arguments they
// get, and that they never outlive their connection or the app.
#include "tunnel_peers/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <cstdlib>
#include <fstream>

#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/timer.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::peers {
namespace {

using namespace std::chrono_literals;
using selvane::testing::readFile;
using selvane::testing::TempDir;

// Whether `pid` has ended (gone, or a zombie nobody has reaped yet).
class ChildProcessTest : public ::testing::Test {
 protected:
  // Longer than the 15 seconds of waitFor, so a wait that runs out returns false and fails its own
  // assertion before this limit is reached.
  ChildProcessTest() { loop.setRealTimeLimit(std::chrono::seconds(20)); }

  // Drives the loop on the real clock until `done`, at most 15 seconds.
  bool waitFor(const std::function<bool()>& done) {
    auto io = async::Scheduler::current().beginIo();
    // The callback is empty because only the wake-up matters. Conditions here read log files and
    // process states, which post no event to the loop; the tick gives it a reason to test `done`
    // again about every 20 ms.
    auto tick = async::Timer::periodic(20ms, [](async::Timer&) {});
    const bool ok = loop.runUntil(done, 15s);
    tick.cancel();
    return ok;
  }

  // PATH is there so that the scripts find sleep, env and tr. ONLY_THIS is a marker to look for in
  // the child's own listing of its environment. The log file is the tests' view of what the child
  // did.
  ChildLaunch shell(const std::string& script) {
    ChildLaunch launch;
    launch.program = "/bin/sh";
    launch.arguments = {"-c", script};
    launch.environment = {"PATH=/usr/bin:/bin", "ONLY_THIS=1"};
    launch.outputFile = dir / "child.log";
    return launch;
  }

  async::VirtualScheduler loop;
  TempDir dir;
};

TEST_F(ChildProcessTest, GetsOnlyItsEnvironmentAndItsSecretOnInputNeverOnItsCommandLine) {
  ::setenv("SELVANE_APP_ONLY", "app-secret-Heron", 1);
  // The script reports on itself: `read` takes one line from standard input, `env` lists the
  // environment, and `tr` turns the NUL bytes between the arguments in /proc/$$/cmdline into
  // spaces. Exit code 7 shows that the script's own status comes through.
  ChildLaunch launch = shell("read secret; echo \"got=$secret\"; env; tr '\\000' ' ' </proc/$$/cmdline; echo; exit 7");
  launch.standardInput = "s3cret-Ibis-42\n";
  // Declared before `child`, so it outlives the handle whose callback writes to it.
  std::optional<int> status;
  auto child = ChildProcess::start(launch, [&](int s) { status = s; });
  ASSERT_TRUE(waitFor([&] { return status.has_value(); }));
  ::unsetenv("SELVANE_APP_ONLY");
  EXPECT_EQ(describeExit(*status), "exit code 7");
  EXPECT_FALSE(child->running());

  const std::string log = readFile(dir / "child.log");
  EXPECT_NE(log.find("got=s3cret-Ibis-42"), std::string::npos) << log;
  EXPECT_NE(log.find("ONLY_THIS=1"), std::string::npos) << log;
  EXPECT_EQ(log.find("SELVANE_APP_ONLY"), std::string::npos) << "nothing of the app's environment: " << log;
  EXPECT_EQ(log.find("QT_QPA_PLATFORM"), std::string::npos) << log;
  // Cuts off the start of the log, where "got=" rightly shows the secret. The command line still
  // holds the script with its variable name `secret`, which is why the search is for "s3cret". If
  // "/bin/sh" were absent, substr would throw and fail the test.
  const auto cmdline = log.substr(log.find("/bin/sh"));
  EXPECT_EQ(cmdline.find("s3cret"), std::string::npos) << cmdline;

  struct stat info {};
  ASSERT_EQ(::stat((dir / "child.log").c_str(), &info), 0);
  // The mask drops the file type bits. 0600 lets the owner alone read and write the log, which can
  // hold what an engine prints.
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(ChildProcessTest, StoppingEndsTheWholeGroupAndReportsTheExit) {
  std::optional<int> status;
  // The shell puts a helper in the background and prints its pid; `wait` keeps the shell alive, so
  // both run when the stop comes.
  auto child = ChildProcess::start(shell("sleep 30 & echo helper=$!; wait"), [&](int s) { status = s; });
  std::string log;
  ASSERT_TRUE(waitFor([&] {
    log = readFile(dir / "child.log");
    // Waiting for the newline ensures that the whole number has been written before it is parsed.
    return log.find('\n') != std::string::npos;
  }));
  const pid_t helper = std::stoi(log.substr(log.find('=') + 1));
  EXPECT_FALSE(selvane::testing::processEnded(helper));
  child->terminate();
  ASSERT_TRUE(waitFor([&] { return status.has_value(); }));
  EXPECT_EQ(describeExit(*status), "signal 15");
  // The helper is the shell's child, not the test's, so no callback reports its end and it has to
  // be polled.
  EXPECT_TRUE(waitFor([&] { return selvane::testing::processEnded(helper); })) << "the engine's helper went with it";
}

TEST_F(ChildProcessTest, AChildThatIgnoresTheStopIsKilledAfterTheGrace) {
  std::optional<int> status;
  // `trap '' TERM` makes the shell ignore the signal. "ready" is printed after the trap is set, so
  // a stop sent once it appears cannot arrive too early and end the shell with signal 15.
  auto child = ChildProcess::start(shell("trap '' TERM; echo ready; while :; do sleep 1; done"),
                                   [&](int s) { status = s; });
  ASSERT_TRUE(waitFor([&] { return readFile(dir / "child.log").find("ready") != std::string::npos; }));
  child->terminate(200ms);
  ASSERT_TRUE(waitFor([&] { return status.has_value(); }));
  EXPECT_EQ(describeExit(*status), "signal 9");
}

TEST_F(ChildProcessTest, DroppingTheHandleEndsTheChild) {
  // With `exec` the shell becomes the sleep, so the pid checked below is that of the long-running
  // program itself.
  auto child = ChildProcess::start(shell("exec sleep 30"), [](int) {});
  const pid_t pid = child->pid();
  EXPECT_FALSE(selvane::testing::processEnded(pid));
  child.reset();
  // No waiting here: the child must already have ended when the handle's destructor returns.
  EXPECT_TRUE(selvane::testing::processEnded(pid));
}

TEST_F(ChildProcessTest, AProgramThatCannotRunIsAnErrorAtStart) {
  // The helper fills in the other fields properly, so the program path is the one thing that can
  // fail.
  ChildLaunch missing = shell("");
  missing.program = "/nonexistent/engine";
  EXPECT_THROW(ChildProcess::start(missing, [](int) {}), std::runtime_error);
  ChildLaunch relative = shell("");
  relative.program = "sh";
  EXPECT_THROW(ChildProcess::start(relative, [](int) {}), std::runtime_error) << "no search through PATH";
}

// An app killed outright (no clean-up of its own) takes its engines along.
TEST_F(ChildProcessTest, TheChildEndsWhenTheAppCrashes) {
  QProcess app;
  app.start(QStringLiteral(SELVANE_CRASH_HELPER), {QString::fromStdString((dir / "engine.log").string())});
  ASSERT_TRUE(app.waitForFinished(15000));
  // The helper raises SIGKILL on itself after printing the pid, so a normal exit would mean it
  // never got that far.
  EXPECT_EQ(app.exitStatus(), QProcess::CrashExit);
  const std::string printed = app.readAllStandardOutput().toStdString();
  ASSERT_FALSE(printed.empty()) << app.readAllStandardError().toStdString();
  const pid_t engine = std::stoi(printed);
  EXPECT_TRUE(waitFor([&] { return selvane::testing::processEnded(engine); }))
      << "engine " << engine << " outlived the app";
  // Clean-up for the failing case, so that a surviving sleep does not linger after the test.
  if (!selvane::testing::processEnded(engine)) ::kill(engine, SIGKILL);
}

}  // namespace
}  // namespace selvane::peers
