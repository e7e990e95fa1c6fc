/*
 * Holds several stores for secrets to one contract and then checks which of them the process picks
 * for itself. The contract runs against a scripted fake, an in-memory store and the system
 * keyring, the last only where a Secret Service answers; all calls return futures driven by a
 * virtual scheduler. The remaining tests cover the fake's failures, delays and call record, and
 * the shared instance with a keyring, without one and with a replacement. That instance is
 * process-wide state, so those tests clear it before or after use with overrideInstance(nullptr).
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "platform/storage/data_folder.h"
#include "platform/storage/fake_secure_store.h"
#include "platform/storage/keychain_secure_store.h"
#include "platform/storage/memory_secure_store.h"
#include "platform/storage/preferences.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

using namespace selvane::platform;
using namespace std::chrono_literals;
using selvane::async::VirtualScheduler;
using selvane::testing::LogCapture;
using selvane::testing::readFile;
using selvane::testing::TempDir;

namespace {

// Set when the tests run on a private keyring of their own (with_keyring.sh).
bool keyringRequired() {
  // Only the variable's presence counts; even an empty value switches the requirement on.
  return std::getenv("SELVANE_REQUIRE_KEYRING") != nullptr;
}

// ---- one contract, every implementation ----------------------------------

enum class Kind { fake, memory, keychain };

// Turns the parameter into the last part of the test's name, so a failure reads "Keychain" and not
// an index. The names must differ from one another and be made of characters that GoogleTest
// allows.
std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::fake:
      return "Fake";
    case Kind::memory:
      return "Memory";
    case Kind::keychain:
      return "Keychain";
  }
  return "Unknown";
}

// A further implementation needs a Kind, a case in SetUp() and in kindName(), and a place in the
// list of values at the instantiation.
class SecureStoreContract : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Kind::fake:
        store = std::make_unique<FakeSecureStore>();
        break;
      case Kind::memory:
        store = std::make_unique<MemorySecureStore>();
        break;
      case Kind::keychain:
        if (!secretServiceAnswers()) {
          // On a run that promises a keyring, silence is a failure; elsewhere the keychain cases
          // are skipped. Both macros return from SetUp() with store still null.
          if (keyringRequired()) FAIL() << "the private keyring of this run does not answer";
          GTEST_SKIP() << "no Secret Service answers on the session bus";
        }
        // A service name of this run only, so the user's own items are never touched.
        store = std::make_unique<KeychainSecureStore>("selvane-vpn-test-" + std::to_string(::getpid()));
        break;
    }
  }
  void TearDown() override {
    // GoogleTest calls TearDown() even when SetUp() failed or skipped, so there may be no store to
    // clean.
    if (!store) return;
    // Items in a keyring outlive the process. Every key that a contract test writes has to be
    // listed here, or it stays behind after the run.
    for (const char* key : {"auth_token", "api_active_domain", "vpn_server_secrets", "empty", "fcm_token"}) {
      loop.run(store->remove(key));
    }
  }

  std::optional<std::string> read(const std::string& key) { return loop.run(store->read(key)); }

  VirtualScheduler loop;
  std::unique_ptr<SecureStore> store;
};

TEST_P(SecureStoreContract, WriteReadOverwriteAndDelete) {
  EXPECT_EQ(read("auth_token"), std::nullopt);

  loop.run(store->write("auth_token", "first"));
  loop.run(store->write("api_active_domain", "https://api.example.com"));
  EXPECT_EQ(read("auth_token"), "first");

  loop.run(store->write("auth_token", "second"));
  EXPECT_EQ(read("auth_token"), "second");
  EXPECT_EQ(read("api_active_domain"), "https://api.example.com");

  loop.run(store->remove("auth_token"));
  EXPECT_EQ(read("auth_token"), std::nullopt);
  EXPECT_EQ(read("api_active_domain"), "https://api.example.com");

  // Deleting what is not there is not a failure.
  loop.run(store->remove("auth_token"));
}

TEST_P(SecureStoreContract, ValuesComeBackByteForByte) {
  std::string json = R"({"12":{"vpn_password":"p@ss \"w\" 墨","provider_payload":{"k":[1,2]}}})";
  while (json.size() < 16 * 1024) json += " ";
  // Values of 16 KiB, with line breaks and with an embedded NUL show up truncation and C-string
  // handling. The length of 10 is given because the literal would otherwise end after "nul".
  const std::string values[] = {json, "emoji ✅ and\nnew lines\t", std::string("nul\0inside", 10)};
  for (const auto& value : values) {
    loop.run(store->write("vpn_server_secrets", value));
    EXPECT_EQ(read("vpn_server_secrets"), value);
  }
  loop.run(store->write("empty", ""));
  // An empty value is not the same as a missing key, which reads as nullopt.
  EXPECT_EQ(read("empty"), "");
}

TEST_P(SecureStoreContract, AnswersArriveAfterTheCall) {
  // A caller may set up its continuation after the call returns.
  auto pending = store->write("fcm_token", "t");
  bool done = false;
  pending.onComplete([&](const auto&) { done = true; });
  // Even a continuation attached after write() returned must not have run yet; it may run only
  // once the loop turns.
  EXPECT_FALSE(done);
  loop.run(pending);
  // run() ends when the write is complete, which may be before the continuation has had its turn;
  // running until idle lets it finish.
  loop.runUntilIdle();
  EXPECT_TRUE(done);
}

INSTANTIATE_TEST_SUITE_P(All, SecureStoreContract, ::testing::Values(Kind::fake, Kind::memory, Kind::keychain),
                         kindName);

// ---- the scripted fake ----------------------------------------------------

TEST(FakeSecureStore, RecordsCallsAndFailsOnDemand) {
  VirtualScheduler loop;
  FakeSecureStore store;
  using Op = FakeSecureStore::Operation;
  // Seeding puts a value in without counting as a call: the record compared at the end begins with
  // the first write.
  store.seed("auth_token", "t0");

  // Applies to the next write only. The read in between succeeds, and the write after it goes
  // through.
  store.failNext(Op::write, "keyring locked");
  EXPECT_THROW(loop.run(store.write("auth_token", "t1")), SecureStoreException);
  EXPECT_EQ(loop.run(store.read("auth_token")), "t0");  // a failed write changes nothing
  loop.run(store.write("auth_token", "t2"));            // the failure was used up

  // Unlike failNext(), this holds for every operation until it is lifted with nullopt.
  store.failAll("no keyring");
  EXPECT_THROW(loop.run(store.read("auth_token")), SecureStoreException);
  EXPECT_THROW(loop.run(store.remove("auth_token")), SecureStoreException);
  store.failAll(std::nullopt);
  EXPECT_EQ(store.contents().at("auth_token"), "t2");

  // Failed calls are recorded too, with the value they tried to write, so the list has five
  // entries although three of them threw. Looking at contents() adds none.
  EXPECT_EQ(store.calls(), (std::vector<FakeSecureStore::Call>{{Op::write, "auth_token", "t1"},
                                                               {Op::read, "auth_token", std::nullopt},
                                                               {Op::write, "auth_token", "t2"},
                                                               {Op::read, "auth_token", std::nullopt},
                                                               {Op::remove, "auth_token", std::nullopt}}));
}

TEST(FakeSecureStore, AnswersLateWhenAskedTo) {
  VirtualScheduler loop;
  FakeSecureStore store;
  store.setLatency(5s);
  const auto start = loop.now();
  auto written = store.write("k", "v");
  // Stops one second short of the delay. run() then covers the rest, so the total is 5 s on the
  // virtual clock and not 4 + 5.
  loop.advance(4s);
  EXPECT_FALSE(written.isCompleted());
  loop.run(written);
  EXPECT_EQ(loop.now() - start, 5s);
}

// ---- the process's store without a keyring --------------------------------

// Hides the session bus from this process for the test's length.
class NoSessionBus {
 public:
  NoSessionBus() {
    // Clearing the address alone is not enough, as D-Bus clients can fall back to the bus socket
    // in the runtime folder.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      // The value is copied before unsetenv() can invalidate the pointer. A variable that was not
      // set is not saved, and so stays unset afterwards.
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  ~NoSessionBus() {
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(SessionSecureStore, WithoutAKeyringSecretsStayInMemoryAndNeverReachTheDataFolder) {
  VirtualScheduler loop;
  TempDir dir;
  NoSessionBus noBus;
  DataFolder::use(dir.path());
  Preferences::resetInstance();
  // Drops the store chosen so far, so that instance() below chooses anew while the bus is hidden;
  // noBus therefore has to exist before that call.
  SecureStore::overrideInstance(nullptr);
  const std::string secret = "s3cr3t-Bearer-eyJhbGciOi-token-value";

  LogCapture log;
  SecureStore& store = SecureStore::instance();
  loop.run(store.write("auth_token", secret));
  loop.run(store.write("vpn_server_secrets", R"({"12":{"vpn_password":")" + secret + "\"}}"));
  EXPECT_EQ(loop.run(store.read("auth_token")), secret);
  loop.run(store.remove("vpn_server_secrets"));
  // Everything else the app keeps goes on being written meanwhile.
  loop.run(Preferences::instance().setString("current_server_id", "12"));

  // Four calls on the store leave a single warning between them.
  ASSERT_EQ(log.lines().size(), 1u) << log.text();
  EXPECT_EQ(log.lines()[0].rfind("⚠️ ", 0), 0u);

  std::size_t scanned = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    ++scanned;
    // The password in the JSON contains the same string, so one search covers both values that
    // were written.
    EXPECT_EQ(readFile(entry.path()).find(secret), std::string::npos) << entry.path();
  }
  // Keeps the scan from passing on an empty folder; the preference written above guarantees at
  // least one file.
  EXPECT_GE(scanned, 1u);

  SecureStore::overrideInstance(nullptr);
  Preferences::resetInstance();
}

TEST(SessionSecureStore, WithAKeyringSecretsGoToTheKeyring) {
  // It uses the app's own service name, so only on a private keyring.
  if (!keyringRequired()) GTEST_SKIP() << "runs on the private keyring of the keychain test only";
  VirtualScheduler loop;
  SecureStore::overrideInstance(nullptr);
  LogCapture log;
  loop.run(SecureStore::instance().write("auth_token", "kept-in-the-keyring"));
  EXPECT_TRUE(log.lines().empty()) << log.text();

  KeychainSecureStore keyring;
  // Reading through a separate object shows that the value reached the keyring and not just the
  // memory of the shared store.
  EXPECT_EQ(loop.run(keyring.read("auth_token")), "kept-in-the-keyring");
  loop.run(keyring.remove("auth_token"));
  SecureStore::overrideInstance(nullptr);
}

TEST(SessionSecureStore, ATestCanReplaceTheProcessStore) {
  VirtualScheduler loop;
  auto fake = std::make_unique<FakeSecureStore>();
  // The plain pointer is taken before ownership moves to the process store. It must not be used
  // once overrideInstance(nullptr) has let go of the fake.
  FakeSecureStore* seen = fake.get();
  SecureStore::overrideInstance(std::move(fake));
  loop.run(SecureStore::instance().write("fcm_token", "t"));
  EXPECT_EQ(seen->contents().at("fcm_token"), "t");
  SecureStore::overrideInstance(nullptr);
}

}  // namespace
