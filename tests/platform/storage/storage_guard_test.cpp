// Guards of the data folder: one app per folder, a read-only folder named as
// such, and failed writes heard of once (in the log and by the person).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/storage/data_folder.h"
#include "platform/storage/instance_lock.h"
#include "platform/storage/preferences.h"
#include "platform/storage/storage_notices.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::platform {
namespace {

using selvane::testing::LogCapture;
using selvane::testing::TempDir;

// Runs `body` in a child process and returns what it wrote to the pipe (the
// child's exit code is 0 unless `body` threw).
std::string inChild(const std::function<std::string()>& body) {
  // The text comes back through a pipe because a gtest assertion that fails in the child would not
  // be counted in the parent.
  int pipefd[2];
  if (::pipe(pipefd) != 0) return "pipe failed";
  // The child gets a copy of this process, so namespaces, mounts and static state that `body`
  // changes there leave the parent as it was.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    std::string out;
    // An exception must not leave this function in the child: it would unwind into gtest there and
    // run on as a second copy of the test program. Its text goes back as the result instead.
    try {
      out = body();
    } catch (const std::exception& e) {
      out = std::string("threw: ") + e.what();
    }
    [[maybe_unused]] auto n = ::write(pipefd[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string out;
  char buffer[512];
  // read gives 0 only when no write end is open any more, so the parent has to close its own copy
  // first or this loop would wait for ever.
  for (ssize_t n; (n = ::read(pipefd[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  // Waiting comes after the reading: a child with more output than the pipe holds would block in
  // write while the parent blocked here.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// The rival has to be a real second process, since a second take within one process succeeds, as
// the last line checks.
TEST(InstanceLock, OneProcessPerDataFolder) {
  TempDir dir;
  // Another process takes the folder and holds it until told to end.
  int ready[2], done[2];
  // `ready` brings the child's answer to the parent; `done` carries the signal to end the other
  // way.
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // take returns an empty optional when it got the folder and a message when it did not, so an
    // empty result becomes 'y'.
    const char answer = InstanceLock::take(dir.path()) ? 'n' : 'y';
    [[maybe_unused]] auto w = ::write(ready[1], &answer, 1);
    char go;
    // Blocks with the folder still held. The value take returned is already gone, so the lock has
    // to last with the process and not with that value.
    [[maybe_unused]] auto r = ::read(done[0], &go, 1);
    ::_exit(0);
  }
  char took = 0;
  // Waits until the child has tried, so the parent's own attempt below cannot come first.
  ASSERT_EQ(::read(ready[0], &took, 1), 1);
  EXPECT_EQ(took, 'y');

  // The refusal names the holder's process id, which the parent knows from fork and can compare
  // exactly.
  EXPECT_EQ(InstanceLock::take(dir.path()),
            "SELVANE VPN is already running with the data folder " + dir.path().string() + " (process " +
                std::to_string(holder) + "); this start ends");

  // Once the holder has ended (however it ends, the kernel lets go), this one takes it.
  [[maybe_unused]] auto w = ::write(done[1], "x", 1);
  // Without this wait the child might still be alive, and still holding the folder, when the next
  // take runs.
  int status = 0;
  ::waitpid(holder, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_EQ(InstanceLock::take(dir.path()), std::nullopt);
  EXPECT_EQ(InstanceLock::take(dir.path()), std::nullopt) << "taking it again in the same process is fine";
}

TEST(DataFolderGuard, AReadOnlyFileSystemIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a read-only file system takes root";
  TempDir dir;
  const auto mount = dir.path() / "ro";
  std::filesystem::create_directory(mount);
  // In a mount namespace of the child's own: nothing outside sees the mount.
  const std::string said = inChild([&]() -> std::string {
    // The new namespace starts with copies of the parent's mounts, which may still pass changes on
    // to it. Making everything under / private stops that before the tmpfs is mounted.
    if (::unshare(CLONE_NEWNS) != 0) return "no namespace";
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (::mount("tmpfs", mount.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) return "no mount";
    std::string out;
    // The first folder exists and the second would have to be created. Both must give the same
    // message, each naming the folder that was asked for.
    for (const auto& folder : {mount, mount / "selvane"}) {
      try {
        DataFolder::use(folder);
        out += "used;";
      } catch (const std::exception& e) {
        out += std::string(e.what()) + ";";
      }
    }
    return out;
  });
  // A machine that forbids namespaces or mounts, even to root, skips the test and does not fail
  // it.
  if (said == "no namespace" || said == "no mount") GTEST_SKIP() << said;
  const std::string tail = " is on a read-only file system; choose a writable one with --data-dir;";
  EXPECT_EQ(said, "the data folder " + mount.string() + tail + "the data folder " + (mount / "selvane").string() + tail);
}

// A full disk for real: a small tmpfs in the child's own mount namespace.
TEST(StorageNotices, AFullDiskIsLoggedOnceAndSaidOnceAndDamagesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system takes root";
  TempDir dir;
  const auto mount = dir.path() / "small";
  std::filesystem::create_directory(mount);
  const std::string said = inChild([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return "no namespace";
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") != 0) return "no mount";
    async::VirtualScheduler loop;
    // The fork copied whatever notices earlier tests had raised, and a notice already raised would
    // not be heard again.
    StorageNotices::resetForTesting();
    std::vector<StorageNotice> heard;
    StorageNotices::listen([&](StorageNotice n) { heard.push_back(n); });
    LogCapture log;
    Preferences prefs(mount / "preferences.json");
    // Written while there is still room; this is the value that must survive the failed writes and
    // show up as kept=1.
    loop.run(prefs.setInt("app_launch_count", 1));
    // Fill the rest of the disk.
    {
      std::FILE* filler = std::fopen((mount / "filler").c_str(), "w");
      std::string block(4096, 'f');
      // fwrite may only fill the stdio buffer and report success, so each block is flushed to make
      // the full disk show at once.
      while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
      }
      std::fclose(filler);
    }
    int failed = 0;
    // Four writes, i from 2 to 5, each with a 64 KiB value that could not fit beside the other
    // files on a 64 KiB disk. Hence failed=4, against one logged line and one notice.
    for (int i = 2; i < 6; ++i) {
      auto write = prefs.setString("big", std::string(64 * 1024, 'x'));
      loop.runUntilIdle();
      if (write.hasError()) ++failed;
    }
    const long logged = std::count_if(log.lines().begin(), log.lines().end(), [](const std::string& l) {
      return l.find("Cannot save the settings (") != std::string::npos;
    });
    // A second object reads the file afresh, so the count comes from the disk and not from the
    // memory of `prefs`; -1 would mean the value was lost.
    Preferences again(mount / "preferences.json");
    std::string out = "failed=" + std::to_string(failed) + " logged=" + std::to_string(logged) +
                      " heard=" + std::to_string(heard.size()) +
                      " kept=" + std::to_string(again.getInt("app_launch_count").value_or(-1));
    for (const auto& line : log.lines()) {
      if (line.find("Cannot save the settings (") != std::string::npos) out += " | " + line;
    }
    return out;
  });
  if (said == "no namespace" || said == "no mount") GTEST_SKIP() << said;
  // Only the counts before the first " | " are compared; the log lines after it depend on the
  // system's wording. With no line logged, find gives npos and substr keeps the whole text.
  EXPECT_EQ(said.substr(0, said.find(" | ")), "failed=4 logged=1 heard=1 kept=1") << said;
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << "the reason is in the line: " << said;
}

TEST(StorageNotices, EachNoticeIsRaisedOnceAndWaitsForItsListener) {
  StorageNotices::resetForTesting();
  LogCapture log;
  StorageNotices::writeFailed("the settings", "disk full");
  StorageNotices::writeFailed("the settings", "disk full");
  StorageNotices::secretNotKept();
  // Nobody was listening during the three calls above, so the notices must have been held back.
  // They arrive in the order raised, the settings one once although its write failed twice.
  std::vector<StorageNotice> heard;
  StorageNotices::listen([&](StorageNotice n) { heard.push_back(n); });
  EXPECT_EQ(heard, (std::vector<StorageNotice>{StorageNotice::settingsNotSaved, StorageNotice::signInNotKept}));
  StorageNotices::secretNotKept();
  StorageNotices::writeFailed("the settings", "disk full");
  EXPECT_EQ(heard.size(), 2u) << "once per process";

  // Logged once per run of failures: again after a write went through.
  StorageNotices::writeSucceeded("the settings");
  // Four failures in all, but the success splits them into a run of three and a run of one, which
  // makes two logged lines.
  StorageNotices::writeFailed("the settings", "read-only file system");
  const long logged = std::count_if(log.lines().begin(), log.lines().end(), [](const std::string& l) {
    return l.find("Cannot save the settings (") != std::string::npos;
  });
  EXPECT_EQ(logged, 2) << log.text();
  EXPECT_TRUE(log.contains("Cannot save the settings (disk full)"));
  EXPECT_TRUE(log.contains("Cannot save the settings (read-only file system)"));
  // The notices are reached through static calls, so what this test raised would otherwise carry
  // over into later tests of the process.
  StorageNotices::resetForTesting();
}

}  // namespace
}  // namespace selvane::platform
