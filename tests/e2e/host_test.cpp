#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <sys/stat.h>

#include "tests/e2e/host_process.h"
#include "tests/support/temp_dir.h"

using selvane::testing::HostProcess;
using selvane::testing::TempDir;

// The host as a user starts it: headless, in its own data folder. It must
// register the plug-in through its C entry point, run until it is told to
// stop, stop cleanly on SIGINT and SIGTERM, and leave a private folder.
TEST(Host, StartsHeadlessRegistersThePlugInStopsCleanlyOnASignalAndKeepsItsDataFolderPrivate) {
  TempDir home;
  const auto dataDir = home / "data";
  for (int signal : {SIGTERM, SIGINT}) {
    HostProcess host({QStringLiteral("--data-dir"), QString::fromStdString(dataDir.string())});
    ASSERT_TRUE(host.waitFor(QStringLiteral("App initialization"))) << host.text();
    EXPECT_EQ(host.stop(signal), 0) << host.text();
    EXPECT_TRUE(host.output().contains(QStringLiteral("✅ Plug-in selvanevpn_plexa registered"))) << host.text();
    EXPECT_TRUE(host.output().contains(QStringLiteral("✅ Plug-in selvane_tunnel_peers registered"))) << host.text();
    EXPECT_TRUE(host.output().contains(QStringLiteral("✅ Stopping on a signal"))) << host.text();
  }

  struct stat info {};
  ASSERT_EQ(::stat(dataDir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);
}

// One app per data folder: a second start on the folder of a running app says
// so in one line and ends before it touches anything there; the first goes on,
// and once it has ended the folder is free again.
TEST(Host, ASecondStartOnTheSameDataFolderSaysTheAppIsRunningAndEnds) {
  TempDir home;
  const QStringList arguments{QStringLiteral("--data-dir"), QString::fromStdString((home / "data").string())};
  HostProcess first(arguments);
  ASSERT_TRUE(first.waitFor(QStringLiteral("App initialization"))) << first.text();

  HostProcess second(arguments);
  ASSERT_TRUE(second.waitFor(QStringLiteral("SELVANE VPN is already running with the data folder "))) << second.text();
  EXPECT_EQ(second.waitForExit(), 0) << second.text();
  EXPECT_FALSE(second.output().contains(QStringLiteral("registered"))) << second.text();

  EXPECT_EQ(first.stop(), 0) << first.text();
  HostProcess third(arguments);
  ASSERT_TRUE(third.waitFor(QStringLiteral("App initialization"))) << third.text();
  EXPECT_EQ(third.stop(), 0) << third.text();
}

namespace {

// Runs the host headless in its own folder with `extra` arguments until its
// start-up sequence has ended (or it stopped), then stops it; its output.
QString runHost(const TempDir& home, const QStringList& extra, int* exitCode) {
  HostProcess host(QStringList{QStringLiteral("--data-dir"), QString::fromStdString((home / "data").string())} + extra);
  host.waitFor(QStringLiteral("App initialization"));
  *exitCode = host.stop();
  return host.output();
}

}  // namespace

// The configuration file named by --config is what the app's start-up
// loads; a missing file is logged and does not stop the app.
TEST(Host, LoadsTheConfigurationFileItIsGivenAndSaysHowThatWent) {
  TempDir home;
  const auto good = home / "app.env";
  selvane::testing::writeFile(good, "API_BASE_URL=https://127.0.0.1:8443\nAPI_TOKEN_MOBILE=host-test-token\n");
  const auto plainHttp = home / "plain.env";
  selvane::testing::writeFile(plainHttp, "API_BASE_URL=http://api.example.com\nAPI_TOKEN_MOBILE=host-test-token\n");
  const struct {
    std::filesystem::path file;
    const char* expected;
  } cases[] = {
      {good, "✅ Configuration loaded from "},
      {home / "missing.env", "❌ App initialization error: Configuration file not found: "},
      {plainHttp, "is not usable: API_BASE_URL must be an https: address (or http: to this machine)"},
      {"/dev/zero", "❌ App initialization error: Configuration file is not a regular file: /dev/zero"},
  };
  for (const auto& c : cases) {
    int exitCode = -1;
    const QString output = runHost(home, {QStringLiteral("--config"), QString::fromStdString(c.file.string())}, &exitCode);
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QString::fromUtf8(c.expected))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("host-test-token"))) << "values are never logged";
    EXPECT_EQ(output.count(QStringLiteral("✅ Configuration loaded")) + output.count(QStringLiteral("❌ Configuration")) +
                  output.count(QStringLiteral("❌ App initialization error")),
              1)
        << output.toStdString();
  }
}

// --trust-ca adds the local backend's test CA; a file without certificates stops the host.
TEST(Host, TrustsTheCertificateAuthorityItIsGiven) {
  TempDir home;
  int exitCode = -1;
  QString output = runHost(home, {QStringLiteral("--trust-ca"), QStringLiteral(SELVANE_TEST_CA)}, &exitCode);
  EXPECT_EQ(exitCode, 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("✅ Trusting the certificate authority in "))) << output.toStdString();

  const auto notPem = home / "not-a-ca.pem";
  selvane::testing::writeFile(notPem, "no certificate here\n");
  output = runHost(home, {QStringLiteral("--trust-ca"), QString::fromStdString(notPem.string())}, &exitCode);
  EXPECT_EQ(exitCode, 1) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("❌ SELVANE VPN cannot start: "))) << output.toStdString();
}
