/*
 * Pins how configuration text becomes key and value pairs, which files are refused with which
 * message, and where the file is looked for. Parsing is checked on strings, while reading and
 * loading use files in a temporary folder. Loading is asynchronous, so a virtual scheduler drives
 * it. The loaded values and a path given by hand belong to the process, so the tests that touch
 * them reset them with unload and forgetPath, before use and again at the end.
 */
#include "platform/config/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

using selvane::platform::ConfigFile;
using selvane::platform::ConfigFileException;
using selvane::testing::TempDir;
using selvane::testing::writeFile;

namespace {

struct ConfigCase {
  const char* name;
  std::string text;
  ConfigFile::Values expected;
};

// A # starts a comment after a blank but not inside a word: A=value # note gives value, while
// C=a#b stays a#b. An unknown escape keeps its backslash, so \x in double quotes comes out as the
// same two characters.
TEST(ConfigFile, ParsesTheLinesOfTheFile) {
  const ConfigCase cases[] = {
      {"plain",
       "API_BASE_URL=https://api.example.com\nAPI_TOKEN_MOBILE=abc123\n",
       {{"API_BASE_URL", "https://api.example.com"}, {"API_TOKEN_MOBILE", "abc123"}}},
      {"comments and blank lines", "# backend\n\n   # indented comment\nA=1\n\n", {{"A", "1"}}},
      {"blanks around the sign", "  A = one two  \n\tB\t=\t2\t", {{"A", "one two"}, {"B", "2"}}},
      {"export prefix", "export A=1\nexport\tB=2\nexported=3", {{"A", "1"}, {"B", "2"}, {"exported", "3"}}},
      {"single quotes are literal", R"(A='a "b" \n #c')", {{"A", R"(a "b" \n #c)"}}},
      {"double quotes with escapes",
       R"(A="line\nnext\ttab \"q\" \\ \$HOME \x")",
       {{"A", "line\nnext\ttab \"q\" \\ $HOME \\x"}}},
      {"comment after a value",
       "A=value # note\nB=\"quoted\" # note\nC=a#b",
       {{"A", "value"}, {"B", "quoted"}, {"C", "a#b"}}},
      {"equals sign inside the value", "URL=https://h/x?a=1&b=2", {{"URL", "https://h/x?a=1&b=2"}}},
      {"empty values", "A=\nB=\"\"\nC=''", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"later line wins", "A=1\nA=2", {{"A", "2"}}},
      {"windows line ends and a byte-order mark",
       "\xEF\xBB\xBF"
       "A=1\r\nB=\"2\"\r\n",
       {{"A", "1"}, {"B", "2"}}},
      {"unclosed quote is taken as written", "A=\"open\nB='x", {{"A", "\"open"}, {"B", "'x"}}},
      {"lines of another shape are skipped",
       "no sign here\n=value\n1A=x\nA B=x\nA-B=x\nOK=1\nsection.key=2",
       {{"OK", "1"}, {"section.key", "2"}}},
      {"nothing is substituted", "A=1\nB=${A}$A", {{"A", "1"}, {"B", "${A}$A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConfigFile::parse(c.text), c.expected);
  }
}

// The marker returned after a successful read equals none of the expected messages, so a file
// accepted by mistake shows up as a failed comparison. Other exception types pass through to the
// test.
std::string failureOf(const std::filesystem::path& path) {
  try {
    ConfigFile::read(path);
  } catch (const ConfigFileException& e) {
    return e.what();
  }
  return "no failure";
}

TEST(ConfigFile, MissingOrEmptyFileIsAFailureNamingTheFile) {
  TempDir dir;
  writeFile(dir / "empty.env", "");
  writeFile(dir / "blank.env", " \n\t\r\n");
  EXPECT_EQ(failureOf(dir / "missing.env"), "Configuration file not found: " + (dir / "missing.env").string());
  EXPECT_EQ(failureOf(dir / "empty.env"), "Configuration file is empty: " + (dir / "empty.env").string());
  EXPECT_EQ(failureOf(dir / "blank.env"), "Configuration file is empty: " + (dir / "blank.env").string());
  EXPECT_EQ(failureOf(dir.path()), "Configuration file is a folder: " + dir.path().string());
}

// A FIFO or a device in the file's place would hang start-up or grow memory
// without end; an oversized file is refused as well.
TEST(ConfigFile, OnlyRegularFilesUpToTheCapAreRead) {
  TempDir dir;
  const auto fifo = dir / "fifo.env";
  // No process opens the other end, so a plain blocking open for reading would wait here; the kind
  // of file has to be known first.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(failureOf(fifo), "Configuration file is not a regular file: " + fifo.string());
  EXPECT_EQ(failureOf("/dev/zero"), "Configuration file is not a regular file: /dev/zero");
  const auto big = dir / "big.env";
  // Three bytes over the cap: two for the key and sign, one for the line end.
  writeFile(big, "A=" + std::string(ConfigFile::kMaxBytes, 'x') + "\n");
  EXPECT_EQ(failureOf(big), "Configuration file is larger than 64 KiB: " + big.string());
  // 2 + (kMaxBytes - 3) + 1 is exactly kMaxBytes, so a file of the cap's own size is still
  // accepted.
  writeFile(big, "A=" + std::string(ConfigFile::kMaxBytes - 3, 'x') + "\n");
  EXPECT_EQ(ConfigFile::read(big).at("A").size(), ConfigFile::kMaxBytes - 3);
}

TEST(ConfigFile, LoadMakesTheValuesAvailableToTheProcess) {
  selvane::async::VirtualScheduler loop;
  TempDir dir;
  ConfigFile::unload();
  EXPECT_FALSE(ConfigFile::isLoaded());
  // Before a load, get throws; after one, a key the file lacks gives nullopt, as the token below
  // shows.
  EXPECT_THROW(ConfigFile::get("API_BASE_URL"), ConfigFileException);

  writeFile(dir / ".env", "API_BASE_URL=https://api.example.com\n# token not set\n");
  loop.run(ConfigFile::load(dir / ".env"));
  EXPECT_TRUE(ConfigFile::isLoaded());
  EXPECT_EQ(ConfigFile::get("API_BASE_URL"), "https://api.example.com");
  EXPECT_EQ(ConfigFile::get("API_TOKEN_MOBILE"), std::nullopt);

  // The call itself has to return, with the failure held in the future: a throw here would miss
  // the EXPECT_THROW. The failed load also drops the values loaded before.
  const auto failed = ConfigFile::load(dir / "missing.env");
  EXPECT_THROW(loop.run(failed), ConfigFileException);
  EXPECT_FALSE(ConfigFile::isLoaded());
  ConfigFile::unload();
}

// Sets an environment variable for one scope (none: unset), as it was afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, because setenv may invalidate the text getenv points to.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Just the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  // Empty when the variable did not exist, which is restored by unsetting it and not by setting an
  // empty value.
  std::optional<std::string> old_;
};

// Without --config the installed app looks in the user's folder, then the
// system's; the first file there (even a broken one, so its fault is named) wins.
TEST(ConfigFile, LooksInTheUsersThenTheSystemsConfigurationFolder) {
  TempDir dir;
  const std::filesystem::path system = "/etc/selvane-vpn/config.env";
  const std::string xdg = (dir / "xdg").string();
  const std::string home = (dir / "home").string();
  const struct {
    const char* name;
    const char* xdgConfigHome;
    const char* home;
    std::vector<std::filesystem::path> expected;
  } cases[] = {
      {"XDG_CONFIG_HOME wins", xdg.c_str(), home.c_str(), {dir / "xdg/selvane-vpn/config.env", system}},
      {"else ~/.config", nullptr, home.c_str(), {dir / "home/.config/selvane-vpn/config.env", system}},
      {"a relative XDG_CONFIG_HOME is ignored", "relative", home.c_str(),
       {dir / "home/.config/selvane-vpn/config.env", system}},
      {"no home at all", nullptr, nullptr, {system}},
  };
  for (const auto& c : cases) {
    ScopedEnv xdgEnv("XDG_CONFIG_HOME", c.xdgConfigHome);
    ScopedEnv homeEnv("HOME", c.home);
    EXPECT_EQ(ConfigFile::standardLocations(), c.expected) << c.name;
  }

  ScopedEnv xdgEnv("XDG_CONFIG_HOME", xdg.c_str());
  ConfigFile::forgetPath();
  // On a machine that has the system's file, locate would find it, so the empty answer is checked
  // only without one.
  if (!std::filesystem::exists(system)) {
    EXPECT_EQ(ConfigFile::locate(), std::nullopt);
  }
  const auto user = dir / "xdg/selvane-vpn/config.env";
  std::filesystem::create_directories(user.parent_path());
  std::filesystem::create_symlink(dir / "nowhere.env", user);  // dangling: still found, read() names it
  EXPECT_EQ(ConfigFile::locate(), user);
  ConfigFile::usePath(dir / "given.env");  // --config wins, found or not
  EXPECT_EQ(ConfigFile::locate(), dir / "given.env");
  ConfigFile::forgetPath();
}

// A read bit for the group or for others counts, and so does a group write bit: 0640 & 077 is 040,
// hence open, while 0400 & 077 is 0.
TEST(ConfigFile, AFileOpenToOtherUsersIsTold) {
  TempDir dir;
  const auto file = dir / "config.env";
  writeFile(file, "A=1\n");
  for (const auto& [mode, open] : std::vector<std::pair<mode_t, bool>>{{0600, false}, {0400, false}, {0640, true}, {0604, true}, {0620, true}}) {
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    EXPECT_EQ(ConfigFile::isOpenToOthers(file), open) << std::oct << mode;
  }
  EXPECT_FALSE(ConfigFile::isOpenToOthers(dir / "missing.env"));
}

}  // namespace
