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

  struct stat info {};
  ASSERT_EQ(::stat(dataDir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);
}
