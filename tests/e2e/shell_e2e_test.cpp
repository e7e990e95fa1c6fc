// The app as a user starts it: the real host with the VPN plug-in, headless,
// against the local backend. It must go through its start-up sequence, open
// its window on the splash, move on to the shell and load the catalogue, and
// stop cleanly when told to.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "devserver/testing/devserver_process.h"
#include "tests/e2e/host_process.h"
#include "tests/support/temp_dir.h"

namespace selvane {
namespace {

using testing::HostProcess;
using testing::TempDir;

QString path(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

TEST(ShellEndToEnd, ReachesTheShellWithTheCatalogueLoadedAndStopsCleanly) {
  devserver::testing::DevServerOptions options;
  options.apiToken = "e2e-shell-token";
  devserver::testing::DevServerProcess server(options);
  TempDir home;
  const auto config = home / "config.env";
  testing::writeFile(config, "API_BASE_URL=" + server.httpsUrl() + "\nAPI_TOKEN_MOBILE=e2e-shell-token\n");
  const auto screenshot = home / "shell.png";

  // A later launch: onboarding was done before.
  std::filesystem::create_directories(home / "data");
  std::filesystem::permissions(home / "data", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  testing::writeFile(home / "data" / "preferences.json", R"({"onboarding_done": true, "language_code": "en"})");

  HostProcess host({QStringLiteral("--data-dir"), path(home / "data"), QStringLiteral("--config"), path(config),
                    QStringLiteral("--trust-ca"), path(devserver::testing::DevServerProcess::caFile()),
                    QStringLiteral("--window-size"), QStringLiteral("1280x800"), QStringLiteral("--screenshot"),
                    path(screenshot)});
  ASSERT_TRUE(host.waitFor(QStringLiteral("✅ App initialization completed"))) << host.text();
  ASSERT_TRUE(host.waitFor(QStringLiteral("✅ Main shell shown on page 0"))) << host.text();
  ASSERT_TRUE(host.waitFor(QStringLiteral("✅ Screenshot written"))) << host.text();
  EXPECT_EQ(host.stop(), 0) << host.text();
  EXPECT_FALSE(host.output().contains(QStringLiteral("e2e-shell-token"))) << "the token never reaches the log";
  EXPECT_FALSE(host.output().contains(QStringLiteral("❌"))) << host.text();

  // What the window showed: the desktop shell at its size, with the nodes counted.
  QImage shot(path(screenshot));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.width(), 1280);
  EXPECT_EQ(shot.height(), 800);
  EXPECT_TRUE(host.output().contains(QStringLiteral("🪟 Shell shows 64 nodes"))) << host.text();
}

}  // namespace
}  // namespace selvane
