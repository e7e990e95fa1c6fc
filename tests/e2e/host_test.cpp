#include <gtest/gtest.h>

#include <QProcess>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

using selvane::testing::TempDir;

// The host as a user starts it: headless, in its own data folder. It must
// register the plug-in through its C entry point and leave a private folder.
TEST(Host, StartsHeadlessRegistersThePlugInAndKeepsItsDataFolderPrivate) {
  TempDir home;
  const auto dataDir = home / "data";
  QProcess host;
  host.setProcessChannelMode(QProcess::MergedChannels);
  host.start(QStringLiteral(SELVANE_HOST_PATH),
             {QStringLiteral("--headless"), QStringLiteral("--data-dir"), QString::fromStdString(dataDir.string())});
  ASSERT_TRUE(host.waitForFinished(60000));
  const QString output = QString::fromUtf8(host.readAll());
  EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(host.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("✅ Plug-in selvanevpn_plexa registered"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("✅ Plug-in selvane_tunnel_peers registered"))) << output.toStdString();

  struct stat info {};
  ASSERT_EQ(::stat(dataDir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);
}

namespace {

// Runs the host headless in its own folder with `extra` arguments; its output.
QString runHost(const TempDir& home, const QStringList& extra, int* exitCode) {
  QProcess host;
  host.setProcessChannelMode(QProcess::MergedChannels);
  host.start(QStringLiteral(SELVANE_HOST_PATH),
             QStringList{QStringLiteral("--headless"), QStringLiteral("--data-dir"),
                         QString::fromStdString((home / "data").string())} +
                 extra);
  EXPECT_TRUE(host.waitForFinished(60000));
  *exitCode = host.exitCode();
  return QString::fromUtf8(host.readAll());
}

}  // namespace

// The configuration file named by --config is loaded before the app starts
// and the outcome is logged; a missing file does not stop the host.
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
      {home / "missing.env", "❌ Configuration file not loaded: "},
      {plainHttp, "is not usable: API_BASE_URL must be an https: address (or http: to this machine)"},
      {"/dev/zero", "❌ Configuration file not loaded: Configuration file is not a regular file: /dev/zero"},
  };
  for (const auto& c : cases) {
    int exitCode = -1;
    const QString output = runHost(home, {QStringLiteral("--config"), QString::fromStdString(c.file.string())}, &exitCode);
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QString::fromUtf8(c.expected))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("host-test-token"))) << "values are never logged";
    EXPECT_EQ(output.count(QStringLiteral("✅ Configuration loaded")) + output.count(QStringLiteral("❌ Configuration")), 1)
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
