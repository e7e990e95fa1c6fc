/*
 * Drives the keychain's add, copy, update and remove calls against the fixture's fake secure store
 * and temporary data folder. The calls return futures, which run() drives to a result on the
 * virtual loop and failure() drives to an expected Error. Tests then compare both sides: what the
 * secure store holds, and what a later query or the files on disk show.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "netext/keychain.h"
#include "tests/netext/netext_fixture.h"

namespace selvane::netext {
namespace {

using testing::NetextTest;

class KeychainTest : public NetextTest {
 protected:
  // Looked up on each call, so no reference is held across restart(), which replaces the
  // framework.
  Keychain& keychain() { return Keychain::standard(); }

  // The service is left unset, so two items built from the same account are duplicates until a
  // test sets one.
  KeychainAttributes password(const std::string& account) {
    return KeychainAttributes{SecClass::genericPassword, std::nullopt, account, SecAccessible::afterFirstUnlock};
  }

  // Waits for completion first, then lets get() rethrow the stored error so that it can be
  // returned by value. A call that succeeds, or fails with another exception type, is recorded as
  // a test failure, and a placeholder Error lets the test continue.
  template <class T>
  Error failure(const async::Future<T>& future) {
    loop.runUntil([&] { return future.isCompleted(); });
    EXPECT_TRUE(future.hasError());
    try {
      future.get();
    } catch (const Error& e) {
      return e;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an Error: " << e.what();
    }
    return Error("none", 0, "no failure");
  }

  // Every byte the data folder holds.
  std::string everyFile() {
    // Raw bytes of all regular files are joined, so one find() searches the whole folder whatever
    // the file formats.
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (entry.is_regular_file()) all += selvane::testing::readFile(entry.path());
    }
    return all;
  }
};

// Add, find by persistent reference, update, delete: the item's data only
// ever lives in the secure store; the data folder never holds it.
TEST_F(KeychainTest, ItemLifeKeepsDataInTheSecureStoreOnly) {
  // A distinctive text, so that a hit in the raw file bytes could hardly be chance.
  const std::string secret = "kc-secret-Quokka-7731";
  const Data reference = run(keychain().add(password("vpn_password"), utf8Data(secret)));
  EXPECT_FALSE(reference.empty());

  auto item = run(keychain().copyMatching(KeychainQuery{.persistentReference = reference}, true));
  EXPECT_EQ(item.attributes.account, "vpn_password");
  EXPECT_EQ(item.attributes.accessible, SecAccessible::afterFirstUnlock);
  EXPECT_EQ(item.data, utf8Data(secret));
  // With false as the second argument the item is found but its data is left out.
  EXPECT_EQ(run(keychain().copyMatching(KeychainQuery{.account = "vpn_password"}, false)).data, std::nullopt);

  // Asserted, not just expected, because begin() is dereferenced below and needs an entry.
  ASSERT_EQ(secure.contents().size(), 1u);
  EXPECT_EQ(everyFile().find(secret), std::string::npos);
  EXPECT_EQ(everyFile().find(secure.contents().begin()->second), std::string::npos) << "not even encoded";

  const std::string replaced = "kc-secret-Wombat-9902";
  run(keychain().update(KeychainQuery{.secClass = SecClass::genericPassword, .account = "vpn_password"},
                        KeychainChanges{.data = utf8Data(replaced)}));
  // The reference returned by add still finds the item after its data was replaced.
  EXPECT_EQ(run(keychain().copyMatching(KeychainQuery{.persistentReference = reference}, true)).data,
            utf8Data(replaced));
  EXPECT_EQ(everyFile().find(replaced), std::string::npos);

  run(keychain().remove(KeychainQuery{.secClass = SecClass::genericPassword, .account = "vpn_password"}));
  EXPECT_TRUE(secure.contents().empty()) << "the data goes with the item";
  EXPECT_TRUE(failure(keychain().copyMatching(KeychainQuery{.persistentReference = reference}, true))
                  .is(KeychainErrorCode::itemNotFound));
}

TEST_F(KeychainTest, DuplicatesAndMissingItemsAreRefused) {
  run(keychain().add(password("vpn_password"), utf8Data("one")));
  EXPECT_TRUE(failure(keychain().add(password("vpn_password"), utf8Data("two"))).is(KeychainErrorCode::duplicateItem));
  // Another account, service or class is another item.
  run(keychain().add(password("other"), utf8Data("three")));
  auto withService = password("vpn_password");
  withService.service = "ikev2";
  run(keychain().add(withService, utf8Data("four")));
  // The two matches are "one", without a service, and "four", with service "ikev2"; "three" has
  // another account.
  EXPECT_EQ(run(keychain().copyAllMatching(KeychainQuery{.account = "vpn_password"}, true)).size(), 2u);
  EXPECT_EQ(run(keychain().copyMatching(KeychainQuery{.account = "vpn_password"}, true)).data, utf8Data("one"))
      << "the first added comes first";

  // An update that would make two items alike is refused and changes nothing.
  EXPECT_TRUE(failure(keychain().update(KeychainQuery{.account = "other"}, KeychainChanges{.account = "vpn_password"}))
                  .is(KeychainErrorCode::duplicateItem));
  EXPECT_EQ(run(keychain().copyMatching(KeychainQuery{.account = "other"}, true)).data, utf8Data("three"));

  // Finding no match is an error for copyAllMatching too, not an empty list.
  for (auto error : {failure(keychain().remove(KeychainQuery{.account = "nobody"})),
                     failure(keychain().update(KeychainQuery{.account = "nobody"}, KeychainChanges{.data = Data{1}})),
                     failure(keychain().copyAllMatching(KeychainQuery{.account = "nobody"}, false))}) {
    EXPECT_TRUE(error.is(KeychainErrorCode::itemNotFound)) << error.localizedDescription();
  }
}

// After an app restart the items and their references still work.
TEST_F(KeychainTest, ItemsSurviveARestart) {
  const Data reference = run(keychain().add(password("vpn_password"), utf8Data("kept")));
  restart();
  EXPECT_EQ(run(Keychain::standard().copyMatching(KeychainQuery{.persistentReference = reference}, true)).data,
            utf8Data("kept"));
  // Duplicate detection must also survive the restart, so the new instance has to know the stored
  // item's attributes.
  EXPECT_TRUE(failure(Keychain::standard().add(password("vpn_password"), utf8Data("again")))
                  .is(KeychainErrorCode::duplicateItem));
}

// A secure store that refuses leaves no half-made item behind; injected
// failures fail the one call and change nothing.
TEST_F(KeychainTest, FailuresLeaveNothingHalfDone) {
  secure.failNext(platform::FakeSecureStore::Operation::write, "keyring locked");
  EXPECT_TRUE(failure(keychain().add(password("vpn_password"), utf8Data("x"))).is(KeychainErrorCode::storeFailed));
  // An empty query matches any item, so itemNotFound here proves that the failed add left no
  // trace.
  EXPECT_TRUE(failure(keychain().copyMatching(KeychainQuery{}, false)).is(KeychainErrorCode::itemNotFound));

  const Data reference = run(keychain().add(password("vpn_password"), utf8Data("x")));
  secure.failNext(platform::FakeSecureStore::Operation::remove, "keyring locked");
  EXPECT_TRUE(failure(keychain().remove(KeychainQuery{.persistentReference = reference}))
                  .is(KeychainErrorCode::storeFailed));
  // The refused removal must keep both halves: the item is still found by its reference and its
  // data is still readable.
  EXPECT_EQ(run(keychain().copyMatching(KeychainQuery{.persistentReference = reference}, true)).data, utf8Data("x"));

  for (auto operation : {Operation::keychainAdd, Operation::keychainCopy, Operation::keychainUpdate,
                         Operation::keychainDelete}) {
    // Arms one failure per operation, each used up by the matching call below.
    framework->failNext(operation);
  }
  EXPECT_TRUE(failure(keychain().add(password("new"), utf8Data("y"))).is(KeychainErrorCode::injected));
  EXPECT_TRUE(failure(keychain().copyMatching(KeychainQuery{}, true)).is(KeychainErrorCode::injected));
  EXPECT_TRUE(failure(keychain().update(KeychainQuery{}, KeychainChanges{.data = Data{1}})).is(KeychainErrorCode::injected));
  EXPECT_TRUE(failure(keychain().remove(KeychainQuery{})).is(KeychainErrorCode::injected));
  // One item is left: the injected add stored no "new", and the injected remove, whose empty query
  // would have matched the item, deleted nothing.
  EXPECT_EQ(run(keychain().copyAllMatching(KeychainQuery{}, true)).size(), 1u);
  // The three adds are the one the secure store refused, the one that succeeded and the injected
  // failure, so failed calls are counted as well.
  EXPECT_EQ(framework->callCount(Operation::keychainAdd), 3);
}

// Calls run one after another: a delete made right after an add (without
// waiting) still finds the item.
TEST_F(KeychainTest, CallsAreSerialised) {
  // The delay keeps the first add unfinished while the next two calls are made; without it they
  // might come out in order by luck.
  secure.setLatency(std::chrono::milliseconds(50));
  auto added = keychain().add(password("vpn_password"), utf8Data("x"));
  auto removed = keychain().remove(KeychainQuery{.account = "vpn_password"});
  // This add uses the same account, so it would be refused as a duplicate if the removal had not
  // finished before it.
  auto again = keychain().add(password("vpn_password"), utf8Data("y"));
  run(added);
  run(removed);
  run(again);
  EXPECT_EQ(run(keychain().copyMatching(KeychainQuery{}, true)).data, utf8Data("y"));
}

}  // namespace
}  // namespace selvane::netext
