#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
// Its configuration folder is the test's own, so no file of the machine's user is found.
QString runHost(const TempDir& home, const QStringList& extra, int* exitCode) {
  HostProcess host(QStringList{QStringLiteral("--data-dir"), QString::fromStdString((home / "data").string())} + extra,
                   {QStringLiteral("XDG_CONFIG_HOME=") + QString::fromStdString((home / "xdg").string())});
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

// Without --config the installed app finds its file in the user's
// configuration folder; with none there it says where it looked.
TEST(Host, FindsItsConfigurationInTheUsersConfigurationFolder) {
  TempDir home;
  int exitCode = -1;
  const auto file = home / "xdg" / "selvane-vpn" / "config.env";
  if (!std::filesystem::exists("/etc/selvane-vpn/config.env")) {
    const QString output = runHost(home, {}, &exitCode);
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QString::fromStdString("no configuration file found (looked in " + file.string() +
                                                       ", /etc/selvane-vpn/config.env")))
        << output.toStdString();
  }
  std::filesystem::create_directories(file.parent_path());
  selvane::testing::writeFile(file, "API_BASE_URL=https://127.0.0.1:9\nAPI_TOKEN_MOBILE=host-test-token\n");
  ::chmod(file.c_str(), 0600);
  const QString output = runHost(home, {}, &exitCode);
  EXPECT_EQ(exitCode, 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QString::fromStdString("✅ Configuration loaded from " + file.string())))
      << output.toStdString();
}

// A configuration that fails its check is never used: nothing connects to
// its address (plain HTTP to another loopback host, listened on here) and
// the window shows what is wrong instead of the app.
TEST(Host, NeverUsesAConfigurationThatFailsItsCheckAndShowsWhatIsWrong) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2: loopback, but not "this machine" by the check
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  TempDir home;
  const auto file = home / "plain.env";
  selvane::testing::writeFile(file, "API_BASE_URL=http://127.0.0.2:" + std::to_string(ntohs(address.sin_port)) +
                                        "\nAPI_TOKEN_MOBILE=host-test-token\n");
  const auto shot = home / "shot.png";
  HostProcess host({QStringLiteral("--data-dir"), QString::fromStdString((home / "data").string()),
                    QStringLiteral("--config"), QString::fromStdString(file.string()), QStringLiteral("--screenshot"),
                    QString::fromStdString(shot.string())},
                   {QStringLiteral("XDG_CONFIG_HOME=") + QString::fromStdString((home / "xdg").string())});
  ASSERT_TRUE(host.waitFor(QStringLiteral("🪟 Configuration screen shown"))) << host.text();
  EXPECT_EQ(host.stop(), 0) << host.text();
  EXPECT_TRUE(std::filesystem::exists(shot));
  EXPECT_FALSE(host.output().contains(QStringLiteral("using it as configured"))) << host.text();
  EXPECT_FALSE(host.output().contains(QStringLiteral("✅ App initialization completed"))) << host.text();
  // A connection made to the listener waits in its queue: there must be none.
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "the app connected to the unusable address";
  ::close(listener);
}

// --help needs no display: it prints the options and ends.
TEST(Host, PrintsItsOptionsAndExitsWithoutADisplay) {
  QProcess help;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromUtf8(name));
  help.setProcessEnvironment(env);
  help.start(QStringLiteral(SELVANE_HOST_PATH), {QStringLiteral("--help")});
  ASSERT_TRUE(help.waitForFinished(30000));
  const QString out = QString::fromUtf8(help.readAllStandardOutput());
  EXPECT_EQ(help.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(help.exitCode(), 0) << help.readAllStandardError().toStdString();
  for (const char* option : {"--config FILE", "--data-dir DIR", "--trust-ca FILE", "--headless", "--window-size",
                             "--screenshot FILE", "-h, --help"}) {
    EXPECT_TRUE(out.contains(QString::fromUtf8(option))) << option << "\n" << out.toStdString();
  }
}

// The launch screen is drawn before anything else of the start happens (the
// plug-ins, the start-up sequence), and the browser engine of the legal
// pages is not in the process until a page needs it.
TEST(Host, DrawsTheLaunchScreenFirstAndLoadsNoWebEngineAtStart) {
  TempDir home;
  HostProcess host({QStringLiteral("--data-dir"), QString::fromStdString((home / "data").string()),
                    QStringLiteral("--report-frames"), QStringLiteral("1")},
                   {QStringLiteral("XDG_CONFIG_HOME=") + QString::fromStdString((home / "xdg").string())});
  ASSERT_TRUE(host.waitFor(QStringLiteral("🪟 First frame drawn"))) << host.text();
  std::ifstream maps("/proc/" + std::to_string(host.pid()) + "/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_EQ(mapped.find("WebEngine"), std::string::npos) << "the web engine is loaded at start";
  EXPECT_EQ(host.stop(), 0) << host.text();
  const QString& out = host.output();
  const auto launch = out.indexOf(QStringLiteral("🪟 Launch frame drawn"));
  ASSERT_GE(launch, 0) << host.text();
  EXPECT_LT(launch, out.indexOf(QStringLiteral("✅ Plug-in selvanevpn_plexa registered"))) << host.text();
  EXPECT_LT(out.indexOf(QStringLiteral("App initialization")), out.indexOf(QStringLiteral("🪟 First frame drawn")))
      << host.text();
}
