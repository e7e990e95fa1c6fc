// The app as a system install gives it: `cmake --install` into a staging
// folder (DESTDIR), then the installed host, run from there with nothing of
// the build on its paths, finds its configuration in the user's folder, its
// libraries, plug-ins and extensions beside itself, and reaches the shell
// against the local backend.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "devserver/testing/devserver_process.h"
#include "tests/e2e/host_process.h"
#include "tests/support/temp_dir.h"

namespace selvane {
namespace {

using testing::HostProcess;
using testing::TempDir;

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// The run paths an ELF file carries (RUNPATH or RPATH), as readelf shows them.
QString runPathsOf(const QString& file) {
  QProcess readelf;
  readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
  readelf.waitForFinished(30000);
  QString paths;
  for (const QString& line : QString::fromUtf8(readelf.readAllStandardOutput()).split('\n')) {
    if (line.contains(QStringLiteral("(RUNPATH)")) || line.contains(QStringLiteral("(RPATH)"))) {
      paths += line.section('[', 1).section(']', 0, 0);
    }
  }
  return paths;
}

bool isElf(const QString& file) {
  QFile in(file);
  return in.open(QIODevice::ReadOnly) && in.read(4) == QByteArray("\x7f" "ELF", 4);
}

TEST(Install, TheInstalledAppRunsFromItsOwnFolderAndReachesTheShell) {
  TempDir root;
  const auto stage = root / "stage";
  const std::filesystem::path prefix = "/opt/selvane-vpn";
  QProcess install;
  install.setProcessChannelMode(QProcess::MergedChannels);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DESTDIR"), qpath(stage));
  install.setProcessEnvironment(env);
  install.start(QStringLiteral(SELVANE_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(SELVANE_BUILD_DIR), QStringLiteral("--prefix"), qpath(prefix)});
  ASSERT_TRUE(install.waitForFinished(300000));
  ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

  const auto installed = stage / prefix.relative_path();
  const auto folder = installed / SELVANE_INSTALL_DIR;
  for (const char* file : {"selvane-vpn", "libselvane_host.so", "libApp.so", "libselvanevpn_plexa.so", "libselvane_tunnel_peers.so",
                           "libselvane_webengine.so", "selvane-openvpn-extension", "selvane-wireguard-extension",
                           "fonts.conf"}) {
    EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;
  }
  for (const char* file : {"share/applications/selvane-vpn.desktop", "share/icons/hicolor/scalable/apps/selvane-vpn.svg",
                           "share/selvane-vpn/config.env.template"}) {
    EXPECT_TRUE(std::filesystem::exists(installed / file)) << file;
  }
  ASSERT_TRUE(std::filesystem::is_symlink(installed / "bin" / "selvane-vpn"));
  EXPECT_EQ(std::filesystem::canonical(installed / "bin" / "selvane-vpn"), std::filesystem::canonical(folder / "selvane-vpn"));
  // Nothing points back into the build: every run path is the file's own folder.
  int elves = 0;
  for (QDirIterator it(qpath(folder), QDir::Files); it.hasNext();) {
    const QString file = it.next();
    if (!isElf(file)) continue;
    ++elves;
    EXPECT_EQ(runPathsOf(file), QStringLiteral("$ORIGIN")) << file.toStdString();
  }
  EXPECT_GE(elves, 10);

  // The installed app as a menu would start it: no --config, the file in the
  // user's configuration folder; a later launch, in English.
  devserver::testing::DevServerOptions options;
  options.apiToken = "install-test-token";
  devserver::testing::DevServerProcess server(options);
  const auto config = root / "xdg" / "selvane-vpn" / "config.env";
  std::filesystem::create_directories(config.parent_path());
  testing::writeFile(config, "API_BASE_URL=" + server.httpsUrl() + "\nAPI_TOKEN_MOBILE=install-test-token\n");
  std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  const auto data = root / "data";
  std::filesystem::create_directories(data);
  std::filesystem::permissions(data, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  testing::writeFile(data / "preferences.json", R"({"onboarding_done": true, "language_code": "en"})");

  HostProcess host({QStringLiteral("--data-dir"), qpath(data), QStringLiteral("--trust-ca"),
                    qpath(devserver::testing::DevServerProcess::caFile()), QStringLiteral("--screenshot"),
                    qpath(root / "shell.png")},
                   {QStringLiteral("XDG_CONFIG_HOME=") + qpath(root / "xdg"), QStringLiteral("LD_LIBRARY_PATH"),
                    QStringLiteral("FONTCONFIG_FILE")},
                   qpath(installed / "bin" / "selvane-vpn"));
  ASSERT_TRUE(host.waitFor(QStringLiteral("🪟 Shell shows 64 nodes"))) << host.text();
  EXPECT_EQ(host.stop(), 0) << host.text();
  EXPECT_TRUE(host.output().contains(QString::fromStdString("✅ Configuration loaded from " + config.string())))
      << host.text();
  EXPECT_TRUE(host.output().contains(QStringLiteral("✅ Plug-in selvanevpn_plexa registered"))) << host.text();
  EXPECT_TRUE(host.output().contains(QStringLiteral("✅ Plug-in selvane_tunnel_peers registered"))) << host.text();
  EXPECT_FALSE(host.output().contains(QStringLiteral("❌"))) << host.text();
}

}  // namespace
}  // namespace selvane
