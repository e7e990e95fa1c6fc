/*
 * Checks a typed key-value store that keeps its entries as one JSON file, mostly by comparing what
 * the getters return with what lies in the folder. Each test has its own temporary folder and a
 * virtual scheduler; setters return futures that the fixture's run() drives to their end, and a
 * second Preferences on the same path plays the next start or another process. The tests follow
 * the file through its life: round trips, damaged or foreign content, replacement on write,
 * leftovers of a crash, failed writes and reloads. The last one covers the store shared by the
 * process, whose folder has to be set before it is opened.
 */
#include "platform/storage/preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>

#include "platform/storage/data_folder.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

using selvane::async::VirtualScheduler;
using selvane::platform::Preferences;
using selvane::platform::PreferencesException;
using selvane::testing::LogCapture;
using selvane::testing::readFile;
using selvane::testing::TempDir;
using selvane::testing::writeFile;

namespace {

// A directory iterator gives entries in no fixed order, so the names are sorted. Tests compare the
// whole list, which also exposes a stray temporary or a copy set aside.
std::vector<std::string> filesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class PreferencesTest : public ::testing::Test {
 protected:
  VirtualScheduler loop;
  TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::filesystem::path file = dir / "preferences.json";

  // A failed future throws out of loop.run(), so a write that was expected to work cannot fail
  // unnoticed.
  void run(const selvane::async::Future<void>& f) { loop.run(f); }
};

TEST_F(PreferencesTest, EveryTypeSurvivesARestart) {
  {
    // The inner block ends this store before the second one opens, so everything read back below
    // has come from the file.
    Preferences prefs(file);
    run(prefs.setBool("auto_connect", true));
    run(prefs.setInt("app_launch_count", 3));
    run(prefs.setInt("first_launch_date", 1767225600123));
    // The two limits catch a detour through double, which is exact for whole numbers only up to
    // 2^53 and would change 9223372036854775807.
    run(prefs.setInt("max", std::numeric_limits<std::int64_t>::max()));
    run(prefs.setInt("min", std::numeric_limits<std::int64_t>::min()));
    // A whole number stored as a double is the awkward case. Written as 120 it would come back as
    // an integer, and getDouble() would then give nothing; hence the check for "120.0" in the
    // file's text at the end.
    run(prefs.setDouble("ratio", 120.0));
    run(prefs.setDouble("tiny", 0.1));
    run(prefs.setString("language_code", "zh"));
    run(prefs.setString("unicode", "墨夜星图 ✅ \"q\" \n"));
    // The empty string at the end must survive as an element: the list comes back with three
    // entries, not two.
    run(prefs.setStringList("favorite_servers", {"12", "7", ""}));
    run(prefs.setStringList("empty_list", {}));
    run(prefs.setInt("app_launch_count", 4));  // overwrite keeps the key's place
  }

  Preferences again(file);
  EXPECT_EQ(again.getBool("auto_connect"), true);
  EXPECT_EQ(again.getInt("app_launch_count"), 4);
  EXPECT_EQ(again.getInt("first_launch_date"), 1767225600123);
  EXPECT_EQ(again.getInt("max"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(again.getInt("min"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(again.getDouble("ratio"), 120.0);
  EXPECT_EQ(again.getDouble("tiny"), 0.1);
  EXPECT_EQ(again.getString("language_code"), "zh");
  EXPECT_EQ(again.getString("unicode"), "墨夜星图 ✅ \"q\" \n");
  EXPECT_EQ(again.getStringList("favorite_servers"), (Preferences::StringList{"12", "7", ""}));
  EXPECT_EQ(again.getStringList("empty_list"), Preferences::StringList{});
  // Keys are listed in the order they were first set, not sorted. app_launch_count was written
  // last of all but stays second, because overwriting keeps its place.
  EXPECT_EQ(again.getKeys(),
            (std::vector<std::string>{"auto_connect", "app_launch_count", "first_launch_date", "max", "min", "ratio",
                                      "tiny", "language_code", "unicode", "favorite_servers", "empty_list"}));
  // A double stays a double on disk.
  EXPECT_NE(readFile(file).find("\"ratio\": 120.0"), std::string::npos);
}

TEST_F(PreferencesTest, AGetterOfAnotherTypeGivesNothing) {
  // Written by hand so that the spelling alone decides the type: 120 is an integer, 120.0 a
  // double, "120" a string. The value of "big" is 2^64 - 1, above the signed 64-bit maximum of
  // 2^63 - 1.
  writeFile(file, R"({"b": true, "i": 120, "d": 120.0, "s": "120", "l": ["a"], "big": 18446744073709551615})");
  Preferences prefs(file);
  EXPECT_EQ(prefs.getInt("i"), 120);
  EXPECT_EQ(prefs.getDouble("d"), 120.0);

  EXPECT_EQ(prefs.getBool("i"), std::nullopt);
  EXPECT_EQ(prefs.getBool("s"), std::nullopt);
  EXPECT_EQ(prefs.getInt("d"), std::nullopt);
  EXPECT_EQ(prefs.getInt("b"), std::nullopt);
  EXPECT_EQ(prefs.getInt("s"), std::nullopt);
  // There is no widening either: an integer is not handed out as a double, though the conversion
  // would be exact.
  EXPECT_EQ(prefs.getDouble("i"), std::nullopt);
  EXPECT_EQ(prefs.getString("i"), std::nullopt);
  EXPECT_EQ(prefs.getString("l"), std::nullopt);
  EXPECT_EQ(prefs.getStringList("s"), std::nullopt);
  EXPECT_EQ(prefs.getBool("missing"), std::nullopt);
  EXPECT_FALSE(prefs.containsKey("missing"));
  EXPECT_TRUE(prefs.containsKey("s"));
  // Larger than a 64-bit integer holds: not a value this store gives out.
  EXPECT_FALSE(prefs.containsKey("big"));
}

TEST_F(PreferencesTest, ACorruptFileIsKeptAsideAndTheStoreStartsEmpty) {
  // Covers text that breaks off, valid JSON whose top level is not an object, raw bytes, text
  // after the object, a number beyond the range of double, and nesting deep enough to exhaust the
  // stack of a parser that recurses without a limit. The byte string needs its explicit length of
  // 3, as its first byte is a NUL that would otherwise end it.
  const std::string corrupt[] = {"{\"auto_connect\": tru", "[1, 2]", "\"text\"", "null", std::string("\x00\xff{", 3),
                                 "{\"a\": 1} trailing",
                                 "{\"big\": 1e999999}", "{\"deep\": " + std::string(100000, '[')};
  int round = 0;
  for (const auto& content : corrupt) {
    SCOPED_TRACE(round);
    writeFile(file, content);
    LogCapture log;
    Preferences prefs(file);

    EXPECT_TRUE(prefs.getKeys().empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    // The same virtual second each round: later copies get a number.
    const std::string aside =
        "preferences.json.corrupt-20260101T000000Z" + (round == 0 ? std::string() : "-" + std::to_string(round + 1));
    // Round 0 leaves the name without a number, round 1 ends in "-2" and round 7 in "-8". The
    // content must be the damaged bytes unchanged, so nothing is lost by starting empty.
    EXPECT_EQ(readFile(dir / aside), content);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("⚠️ Preferences file is unreadable", 0), 0u) << log.text();
    EXPECT_NE(log.lines()[0].find(aside), std::string::npos);

    // The store works on: the next write makes a fresh file.
    run(prefs.setBool("auto_connect", false));
    EXPECT_EQ(Preferences(file).getBool("auto_connect"), false);
    // Only the fresh file goes. The copies set aside stay in the folder, which is why the next
    // round meets a taken name and needs the next number.
    std::filesystem::remove(file);
    ++round;
  }
}

TEST_F(PreferencesTest, EntriesOfUnknownTypesAreKeptAsideWithTheReadableOnesStaying) {
  // Three of the five entries cannot be held: the object, the list that is not all strings, and
  // the null. The mixed list is dropped whole; its "a" is not rescued.
  const std::string content = R"({"a": 1, "obj": {"x": 1}, "mixed": ["a", 1], "nothing": null, "e": "t"})";
  writeFile(file, content);
  LogCapture log;
  Preferences prefs(file);

  EXPECT_EQ(prefs.getKeys(), (std::vector<std::string>{"a", "e"}));
  // The copy holds the complete original, readable entries included, so the dropped ones can still
  // be recovered from it.
  EXPECT_EQ(readFile(dir / "preferences.json.corrupt-20260101T000000Z"), content);
  EXPECT_TRUE(log.contains("⚠️ Preferences file has 3 entries of unknown types")) << log.text();
  EXPECT_EQ(Preferences(file).getKeys(), (std::vector<std::string>{"a", "e"}));
}

TEST_F(PreferencesTest, BlankOrMissingFileIsAnEmptyStoreWithoutComplaint) {
  LogCapture log;
  // The first store finds no file, the second one holding a single newline. Neither counts as
  // damage, so nothing is logged or set aside.
  EXPECT_TRUE(Preferences(file).getKeys().empty());
  writeFile(file, "\n");
  EXPECT_TRUE(Preferences(file).getKeys().empty());
  EXPECT_TRUE(log.lines().empty()) << log.text();
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"preferences.json"});
}

TEST_F(PreferencesTest, WritesReplaceThePrivateFileWholeAndLeaveNothingBehind) {
  Preferences prefs(file);
  for (int i = 0; i < 5; ++i) run(prefs.setInt("n" + std::to_string(i), i));
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"preferences.json"});
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask keeps only the permission bits: 0600 lets the owner read and write and gives nobody
  // else access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A file made readable by others is private again after the next write.
  ::chmod(file.c_str(), 0644);
  run(prefs.setInt("n0", 9));
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A crash between writing a temporary file and renaming it leaves the
// temporary behind; the next start clears old ones and leaves young ones
// (another writer's) and files of other names alone.
TEST_F(PreferencesTest, TemporaryFilesLeftByACrashAreRemovedAtTheNextStart) {
  // Each file tests one condition. The first is old and has a six-character ending, so it goes;
  // the second has such an ending but is new; the third is old but its ending has seven
  // characters. Age and name must both fit before a file is deleted.
  const auto stale = dir / "preferences.json.tmp-AbC123";
  const auto young = dir / "preferences.json.tmp-XyZ789";
  const auto other = dir / "preferences.json.tmp-notours";
  for (const auto& path : {stale, young, other}) writeFile(path, "{}");
  // One hour lies beyond the age limit and a file written just now lies within it; the test does
  // not pin the limit any closer.
  const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(stale, past);
  std::filesystem::last_write_time(other, past);
  writeFile(file, "{\"auto_connect\": true}");

  Preferences prefs(file);
  EXPECT_EQ(prefs.getBool("auto_connect"), true);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(young));
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(PreferencesTest, AFailedWriteFailsItsFutureAndChangesNothing) {
  Preferences prefs(file);
  run(prefs.setString("theme_mode", "1"));
  const std::string before = readFile(file);

  // Refused writes: what callers see when the store cannot write.
  prefs.refuseWrites("disk full");
  // The call itself does not throw. The failure travels in the future and surfaces when the loop
  // runs it.
  const auto refused = prefs.setString("theme_mode", "2");
  EXPECT_THROW(loop.run(refused), PreferencesException);
  EXPECT_THROW(loop.run(prefs.remove("theme_mode")), PreferencesException);
  EXPECT_THROW(loop.run(prefs.clear()), PreferencesException);
  // Neither the value in memory nor the file may move ahead of the other: after three refused
  // changes both still hold "1".
  EXPECT_EQ(prefs.getString("theme_mode"), "1");
  EXPECT_EQ(readFile(file), before);
  prefs.refuseWrites(std::nullopt);

  // A real failure: the file's place is taken by a folder, so the rename fails.
  std::filesystem::remove(file);
  // A rename cannot put a regular file in place of a directory, so the write fails at its last
  // step, when the temporary file already exists and has to be cleaned up.
  std::filesystem::create_directory(file);
  const auto blocked = prefs.setString("theme_mode", "3");
  EXPECT_THROW(loop.run(blocked), PreferencesException);
  EXPECT_EQ(prefs.getString("theme_mode"), "1");
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"preferences.json"});  // no temporary left

  // Values JSON cannot hold are refused the same way.
  std::filesystem::remove(file);
  // The folder is out of the way again, so these failures come from the values alone: JSON has no
  // spelling for NaN, and the bytes ff fe are not valid UTF-8.
  EXPECT_THROW(loop.run(prefs.setDouble("x", std::numeric_limits<double>::quiet_NaN())), PreferencesException);
  EXPECT_THROW(loop.run(prefs.setString("x", "\xff\xfe")), PreferencesException);
  EXPECT_FALSE(prefs.containsKey("x"));
}

TEST_F(PreferencesTest, ReloadTakesInWhatAnotherWriterStored) {
  Preferences app(file);
  Preferences background(file);
  run(app.setBool("auto_connect", true));
  // Takes in auto_connect before this store writes the file in its turn; the checks below require
  // that the key is still there afterwards.
  run(background.reload());
  run(background.setBool("pending_vpn_disconnect", true));

  // Each store answers from its own copy, so a change made by the other stays unseen until
  // reload().
  EXPECT_EQ(app.getBool("pending_vpn_disconnect"), std::nullopt);
  run(app.reload());
  EXPECT_EQ(app.getBool("pending_vpn_disconnect"), true);
  EXPECT_EQ(app.getBool("auto_connect"), true);

  run(app.remove("pending_vpn_disconnect"));
  run(background.reload());
  // Reloading has to drop keys that have gone from the file, not just add new ones.
  EXPECT_FALSE(background.containsKey("pending_vpn_disconnect"));

  run(app.clear());
  run(background.reload());
  EXPECT_TRUE(background.getKeys().empty());
  EXPECT_TRUE(Preferences(file).getKeys().empty());
}

TEST_F(PreferencesTest, TheProcessStoreLivesInTheDataFolder) {
  // Any store an earlier test opened is dropped after the folder is set, so the next access opens
  // one in this test's folder.
  selvane::platform::DataFolder::use(dir.path());
  Preferences::resetInstance();
  Preferences* opened = loop.run(Preferences::getInstance());
  // The future hands out a plain pointer to the shared object, not a store of its own. It must not
  // be used after the next resetInstance().
  EXPECT_EQ(opened, &Preferences::instance());
  EXPECT_EQ(opened->file(), dir.path() / "preferences.json");
  run(opened->setString("current_server_id", "12"));

  Preferences::resetInstance();  // as at the next start
  EXPECT_EQ(Preferences::instance().getString("current_server_id"), "12");
  // Leaves no shared store behind that still points into the temporary folder, which goes with the
  // test.
  Preferences::resetInstance();
}

}  // namespace
