/*
 * Exercises AppGroupStore, a text key-value store with one SQLite database per group identifier:
 * which identifiers it accepts, how separate opens share values, how foreign rows read and what a
 * locked database does. The fixture points the data folder at a temporary directory before a test
 * body runs, so the databases examined here sit under it. Several tests go round the store and
 * open the same file with plain SQLite, to read its journal mode, plant a row or hold a lock.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "netext/app_group_store.h"
#include "platform/storage/data_folder.h"
#include "tests/support/temp_dir.h"

namespace selvane::netext {
namespace {

// Gives the permission bits alone: a regular file whose st_mode is 0100600 yields 0600. A path
// that cannot be read yields 0, so a missing file fails a comparison with 0600 or 0700 instead of
// passing by chance.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class AppGroupStoreTest : public ::testing::Test {
 protected:
  // Members are initialised before the constructor body runs, so `dir` already exists here
  // although it is declared below.
  AppGroupStoreTest() { platform::DataFolder::use(dir.path()); }
  selvane::testing::TempDir dir;
};

struct GroupCase {
  const char* id;
  bool valid;
};

// Adds only the parameter interface, because TestWithParam would bring in a second ::testing::Test
// base beside the fixture's.
class GroupIdentifierTest : public AppGroupStoreTest, public ::testing::WithParamInterface<GroupCase> {};

// Group identifiers become file names: only the reverse-DNS form may pass,
// and a refused one opens nothing and creates no file anywhere.
TEST_P(GroupIdentifierTest, OnlyReverseDnsIdentifiersOpenAStore) {
  const auto [id, valid] = GetParam();
  EXPECT_EQ(AppGroupStore::isValidGroupIdentifier(id), valid) << id;
  // Opening is checked apart from the validity test, so suite() cannot accept a name that
  // isValidGroupIdentifier() refuses, or the reverse.
  auto store = AppGroupStore::suite(id);
  EXPECT_EQ(store != nullptr, valid) << id;
  if (!valid) {
    // Nothing but the (possibly empty) app-group folder exists.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      EXPECT_TRUE(entry.is_directory()) << "unexpected file " << entry.path();
    }
  }
}

// The accepted rows show two or more dot-separated labels of ASCII letters, digits and inner
// hyphens. "group" has one label, "group..com" has an empty one, and "-group.com" and "group-.com"
// have a hyphen at a label's edge. The literal after \x9f is split because a hex escape takes
// every hex digit that follows, and the "e" of "e.com" would become part of it.
INSTANTIATE_TEST_SUITE_P(
    Table, GroupIdentifierTest,
    ::testing::Values(GroupCase{"group.com.selvanevpn", true}, GroupCase{"group.com.app.selvanevpnbh", true},
                      GroupCase{"a.b", true}, GroupCase{"x-1.Y2.z", true}, GroupCase{"", false},
                      GroupCase{"group", false}, GroupCase{"..", false}, GroupCase{"../../etc.passwd", false},
                      GroupCase{"group.com/../../x.y", false}, GroupCase{"/tmp/evil.db", false},
                      GroupCase{"group..com", false}, GroupCase{".group.com", false}, GroupCase{"group.com.", false},
                      GroupCase{"group com.x", false}, GroupCase{"group.com\n.x", false},
                      GroupCase{"-group.com", false}, GroupCase{"group-.com", false}, GroupCase{"a_b.com", false},
                      GroupCase{"gr\xc3\xbc\xc3\x9f" "e.com", false}, GroupCase{"group.com%2f..", false},
                      GroupCase{"group.com\\..\\x", false}));

TEST_F(AppGroupStoreTest, IdentifierLengthLimits) {
  const std::string label63(63, 'a');
  EXPECT_TRUE(AppGroupStore::isValidGroupIdentifier(label63 + ".b"));
  // The extra "a" makes the first label 64 characters, one over the limit, while the whole name
  // stays far below 255.
  EXPECT_FALSE(AppGroupStore::isValidGroupIdentifier(label63 + "a.b"));
  // The loop adds four characters 63 times and stops at 252; three "d"s then bring the name to
  // exactly 255. Each label stays short, so when one more "d" is refused below, only the total
  // length can be the reason.
  std::string longest;
  while (longest.size() + 4 <= 255) longest += "abc.";
  longest += std::string(255 - longest.size(), 'd');
  EXPECT_EQ(longest.size(), 255u);
  EXPECT_TRUE(AppGroupStore::isValidGroupIdentifier(longest));
  EXPECT_FALSE(AppGroupStore::isValidGroupIdentifier(longest + "d"));
}

// Values written through one open are seen by every other open at once
// (nothing is cached), removals too; the files are private and in WAL mode.
TEST_F(AppGroupStoreTest, SharesValuesAcrossOpensWithPrivateWalFiles) {
  // Both handles stay open to the end of the test, so each read below crosses from one open to
  // another.
  auto writer = AppGroupStore::suite("group.com.selvanevpn");
  auto reader = AppGroupStore::suite("group.com.selvanevpn");
  ASSERT_TRUE(writer && reader);
  EXPECT_EQ(reader->stringForKey("vpnStage"), std::nullopt);
  ASSERT_TRUE(writer->set("vpnStage", "CONNECTED"));
  EXPECT_EQ(reader->stringForKey("vpnStage"), "CONNECTED");
  ASSERT_TRUE(writer->set("vpnStage", " connecting \n"));
  EXPECT_EQ(reader->stringForKey("vpnStage"), " connecting \n") << "values pass unchanged";
  ASSERT_TRUE(writer->removeObject("vpnStage"));
  EXPECT_EQ(reader->stringForKey("vpnStage"), std::nullopt);
  // Removing a key that was never set counts as success.
  EXPECT_TRUE(writer->removeObject("never-there"));
  ASSERT_TRUE(writer->set("wg_config", "[Interface]"));
  EXPECT_TRUE(writer->synchronize());
  EXPECT_EQ(AppGroupStore::suite("group.com.selvanevpn")->stringForKey("wg_config"), "[Interface]");

  // Another group is another database.
  EXPECT_EQ(AppGroupStore::suite("group.com.app.selvanevpnbh")->stringForKey("wg_config"), std::nullopt);
  EXPECT_EQ(AppGroupStore::standard()->stringForKey("wg_config"), std::nullopt);

  const auto file = AppGroupStore::databasePath("group.com.selvanevpn");
  EXPECT_EQ(file.parent_path(), dir.path() / "app-groups");
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  // SQLite normally deletes the -wal and -shm files when the last connection closes, so this check
  // has to run while `writer` and `reader` are alive.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto path = file;
    // += appends the suffix to the file name itself; /= would turn it into a child path.
    path += suffix;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(modeOf(path), 0600u) << path;
  }

  // WAL mode is recorded in the database file, so a fresh connection that sets nothing still
  // reports it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // The text belongs to the statement, so it is compared before sqlite3_finalize() releases it.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// A value another writer stored as bytes is not a text: it reads as absent,
// not as a mangled text.
TEST_F(AppGroupStoreTest, NonTextValuesReadAsAbsent) {
  // This first write also creates the database and its `defaults` table, which the plain INSERT
  // below needs.
  ASSERT_TRUE(AppGroupStore::suite("group.com.selvanevpn")->set("wg_stats", "{}"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(AppGroupStore::databasePath("group.com.selvanevpn").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO defaults VALUES ('blob', x'00ff')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto store = AppGroupStore::suite("group.com.selvanevpn");
  EXPECT_EQ(store->stringForKey("blob"), std::nullopt);
  EXPECT_EQ(store->stringForKey("wg_stats"), "{}");
  // The listing leaves the blob row out altogether, in line with the single read.
  EXPECT_EQ(store->dictionaryRepresentation(), (std::map<std::string, std::string>{{"wg_stats", "{}"}}));
}

// While another process holds the database exclusively, the store reads as
// empty and refuses writes instead of waiting long or failing loudly; once
// the lock is gone it works again.
TEST_F(AppGroupStoreTest, BusyStoreReadsAsEmpty) {
  // A value committed before the lock makes the later nullopt mean "busy" and not "never written".
  ASSERT_TRUE(AppGroupStore::suite("group.com.selvanevpn")->set("vpnStage", "CONNECTED"));
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(AppGroupStore::databasePath("group.com.selvanevpn").c_str(), &holder), SQLITE_OK);
  // In WAL mode BEGIN EXCLUSIVE alone still lets readers in; the exclusive locking mode set first
  // is what shuts them out too.
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                                 "INSERT OR REPLACE INTO defaults VALUES ('lastLog', 'x');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  auto store = AppGroupStore::suite("group.com.selvanevpn");
  ASSERT_TRUE(store) << "opening a busy store still gives a store";
  EXPECT_EQ(store->stringForKey("vpnStage"), std::nullopt);
  EXPECT_FALSE(store->set("vpnStage", "DISCONNECTED"));
  EXPECT_TRUE(store->dictionaryRepresentation().empty());

  // COMMIT alone would not free the file, since exclusive locking mode keeps its locks between
  // transactions. The switch to NORMAL takes effect at the next access to the database, hence the
  // SELECT.
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT; PRAGMA locking_mode=NORMAL; SELECT 1 FROM defaults;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(holder);
  // The store opened during the lock recovers without being reopened, and sees both the old value
  // and the row the holder committed.
  EXPECT_EQ(store->stringForKey("vpnStage"), "CONNECTED");
  EXPECT_EQ(store->stringForKey("lastLog"), "x");
}

}  // namespace
}  // namespace selvane::netext
