// Every spelling of a directive that runs a program, checked against the
// real openvpn 2.6: fed to openvpn as it stands, the hook runs (the form is
// live); through our reading (the extension's refusal, the filter the app
// applies) it never does.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <filesystem>

#include "netext/config_hooks.h"
#include "platform/config/openvpn_directives.h"
#include "tests/support/temp_dir.h"

namespace selvane::netext {
namespace {

// Runs openvpn to its end (the hooks here fail on purpose, which ends it).
bool runOpenVpnToItsEnd(const QStringList& arguments, std::string* output) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start("openvpn", arguments);
  const bool ended = process.waitForFinished(20000);
  if (!ended) {
    process.kill();
    process.waitForFinished(5000);
  }
  *output = process.readAll().toStdString();
  return ended;
}

TEST(OpenVpnHooksAgainstOpenVpn, EveryLiveFormIsKeptOut) {
  if (QStandardPaths::findExecutable("openvpn", {"/usr/sbin", "/sbin", "/usr/bin"}).isEmpty()) {
    GTEST_SKIP() << "needs openvpn";
  }
  selvane::testing::TempDir dir;
  const auto hook = dir / "hook.sh";
  const auto marker = dir / "marker";
  const auto sentinel = dir / "sentinel";
  // Each script leaves its file and fails, which ends openvpn at once.
  selvane::testing::writeFile(hook, "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
  selvane::testing::writeFile(dir / "sentinel.sh", "#!/bin/sh\ntouch '" + sentinel.string() + "'\nexit 1\n");
  for (const auto& script : {hook, dir / "sentinel.sh"}) {
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  const std::string h = hook.string();
  const std::vector<std::string> forms = {
      "script-security 2\nup " + h + "\n",
      "script-security 2\n--up " + h + "\n",
      "script-security 2\n\"up\" " + h + "\n",
      "script-security 2\n'up' " + h + "\n",
      "script-security 2\n\"--up\" " + h + "\n",
      "script-security 2\nsetenv opt up " + h + "\n",
      "\"script-security\" 2\nup " + h + "\n",
      "--script-security 2\nsetenv opt up " + h + "\n",
      "setenv opt script-security 2\n  'up'\t" + h + "\n",
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form);
    const std::string config = "dev null\nverb 3\n" + form;
    const auto file = dir / "raw.conf";
    selvane::testing::writeFile(file, config);
    std::string output;
    std::filesystem::remove(marker);
    ASSERT_TRUE(runOpenVpnToItsEnd({"--config", QString::fromStdString(file.string())}, &output)) << output;
    ASSERT_TRUE(std::filesystem::exists(marker)) << "openvpn did not run this form; the case proves nothing\n" << output;
    std::filesystem::remove(marker);

    // The extension refuses it...
    EXPECT_TRUE(openVpnHookDirective(config).has_value());
    // ... and what the app's filter leaves runs no hook, though openvpn
    // reached the point where it runs them (the sentinel given before the
    // configuration, which a leaked "up" would replace).
    const std::string cleaned = platform::openvpn::withoutDirectives(
        config, [](const platform::openvpn::Directive& d) { return platform::openvpn::runsProgram(d.name); });
    const auto cleanedFile = dir / "cleaned.conf";
    selvane::testing::writeFile(cleanedFile, cleaned);
    std::filesystem::remove(sentinel);
    ASSERT_TRUE(runOpenVpnToItsEnd({"--script-security", "2", "--up", QString::fromStdString((dir / "sentinel.sh").string()),
                                    "--config", QString::fromStdString(cleanedFile.string())},
                                   &output))
        << output;
    EXPECT_TRUE(std::filesystem::exists(sentinel)) << output;
    EXPECT_FALSE(std::filesystem::exists(marker)) << cleaned;
  }
}

}  // namespace
}  // namespace selvane::netext
