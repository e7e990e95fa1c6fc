// Reading the adaptive tunnel's diagnostic records and the device's log of them.
#include "app/core/services/adaptive_tunnel_status.h"

#include <gtest/gtest.h>

#include "platform/storage/data_folder.h"
#include "platform/storage/preferences.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

using namespace selvane::app;
using selvane::async::VirtualScheduler;
using selvane::platform::DataFolder;
using selvane::platform::Preferences;
using selvane::testing::readFile;
using selvane::testing::TempDir;
using Json = nlohmann::ordered_json;

namespace {

// Feeds hand-written JSON to the status reader and the diagnostic store and checks what comes out.
// The reader's functions are pure: text is decoded to records, and from these the active protocol,
// the latest transition and a label are derived. The store cleans records, drops duplicates,
// limits the length and writes the result to shared preferences one write after another. Its tests
// therefore use a fixture with a temporary data folder and a virtual loop, appending first and
// then reading back.
std::vector<Json> records(const char* text) { return AdaptiveTunnelStatus::decode(std::string(text)); }

// A real preferences file in a fresh data folder.
class DiagnosticLogTest : public ::testing::Test {
 protected:
  VirtualScheduler loop;
  TempDir dir;

  // The folder is set before the shared preferences are dropped, so the next use works on this
  // test's own file.
  void SetUp() override {
    DataFolder::use(dir.path());
    Preferences::resetInstance();
  }
  void TearDown() override {
    // Finishes queued writes while the preferences and the temporary folder still exist.
    loop.runUntilIdle();
    Preferences::resetInstance();
  }

  // Returns only once the write has completed, so a following stored() sees it.
  void append(std::vector<Json> list) { loop.run(AdaptiveDiagnosticStore::appendNew(std::move(list))); }
  std::vector<Json> stored() { return loop.run(AdaptiveDiagnosticStore::read()); }
  // A different i gives a different time, which keeps entries from being taken for duplicates.
  Json entry(int i) { return Json{{"time", "t" + std::to_string(i)}, {"reason", "initial_connection"}}; }
};

}  // namespace

TEST(AdaptiveTunnelStatus, DecodeKeepsOnlyObjectsOfAnArray) {
  EXPECT_TRUE(AdaptiveTunnelStatus::decode(std::nullopt).empty());
  EXPECT_TRUE(AdaptiveTunnelStatus::decode("").empty());
  EXPECT_TRUE(AdaptiveTunnelStatus::decode("{oops").empty());
  EXPECT_TRUE(AdaptiveTunnelStatus::decode(R"({"to": "tuic"})").empty());
  // Of six elements the two objects remain, in their order; numbers, texts, null and nested arrays
  // are skipped without failing the rest.
  const auto list = records(R"([{"a": 1}, 2, "x", null, [], {"b": 2}])");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], Json::parse(R"({"b": 2})"));
}

TEST(AdaptiveTunnelStatus, ActiveProtocolAndLatestTransitionCountOnlyVerifiedRecords) {
  const auto list = records(R"([
    {"from": "reality", "to": "hysteria2", "verified": true, "reason": "active_unreachable"},
    {"to": "reality", "verified": true},
    {"from": "hysteria2", "to": "tuic", "verified": true, "reason": "replacement_failed"},
    {"from": "tuic", "to": "reality", "verified": false},
    {"to": "reality", "verified": "true"},
    {"to": "vless", "verified": true}
  ])");
  // Read from the end, the last three do not count: "vless" is not a known protocol, the text
  // "true" is not the boolean, and one is marked false. That leaves list[2], which leads to tuic.
  EXPECT_EQ(AdaptiveTunnelStatus::activeProtocol(list), "tuic");
  EXPECT_EQ(AdaptiveTunnelStatus::latestTransition(list), list[2]);
  EXPECT_EQ(AdaptiveTunnelStatus::activeProtocol({}), std::nullopt);
  // A verified record without "from" can name the active protocol, but it is no transition.
  EXPECT_EQ(AdaptiveTunnelStatus::latestTransition(records(R"([{"to": "tuic", "verified": true}])")), std::nullopt);
}

TEST(AdaptiveTunnelStatus, ReasonLabels) {
  // A known code has its own label. An unknown one has its underscores turned into spaces, an
  // empty one stays empty, and only a missing one becomes "Route changed".
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"initial_connection", "Initial connection"},   {"initial_backup", "Primary unavailable"},
      {"active_unreachable", "Active route unavailable"}, {"active_sustained_slow", "Primary route degraded"},
      {"primary_recovered", "Primary route recovered"}, {"replacement_failed", "Replacement verification failed"},
      {"no_verified_route", "No route passed verification"}, {"active_slow_path", "active slow path"},
      {"", ""},                                         {std::nullopt, "Route changed"},
  };
  for (const auto& [code, label] : cases) EXPECT_EQ(AdaptiveTunnelStatus::reasonName(code), label);
}

TEST_F(DiagnosticLogTest, RecordsOfTheAppCarryTheTimeAndTheirFields) {
  loop.run(AdaptiveDiagnosticStore::record("failed", "system_vpn_start", "NEVPNErrorDomain_5", "reality"));
  loop.run(AdaptiveDiagnosticStore::record("retrying", "status_read", "channel_timeout"));
  const auto list = stored();
  ASSERT_EQ(list.size(), 2u);
  // Comparing dumped texts checks the order of the fields too. The time is the virtual clock's
  // starting point, so it is the same on each run.
  EXPECT_EQ(list[0].dump(), Json::parse(R"({"time": "2026-01-01T00:00:00.000Z", "to": "reality",
      "reason": "connection_diagnostic", "stage": "system_vpn_start", "result": "failed",
      "error_code": "NEVPNErrorDomain_5"})").dump());
  // Without a protocol the field is left out altogether and not stored as null.
  EXPECT_FALSE(list[1].contains("to"));
  // The stored form is the plain JSON list under its key.
  EXPECT_EQ(Json::parse(*Preferences::instance().getString(AdaptiveDiagnosticStore::kPreferenceKey)).size(), 2u);
}

TEST_F(DiagnosticLogTest, SanitisingKeepsOnlyKnownFieldsAndValues) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;  // nullptr: dropped
  };
  // Output fields have a fixed order: in the fifth case "reason" comes before "to" in the input
  // but after it in the result. A bad optional field is dropped by itself, whereas a bad time or
  // reason drops the whole record. A known protocol field may be null, but an unknown protocol is
  // removed.
  const std::vector<Case> cases = {
      {"no reason", R"({"time": "t"})", nullptr},
      {"reason with a hyphen", R"({"time": "t", "reason": "a-b"})", nullptr},
      {"reason of 61 characters", nullptr, nullptr},
      {"time not text", R"({"time": 5, "reason": "r"})", nullptr},
      {"unknown fields and protocols", R"({"time": "t1", "reason": "r", "from": "vless", "to": null, "extra": 1,
         "password": "secret", "verified": "yes"})",
       R"({"time": "t1", "to": null, "reason": "r"})"},
      {"cleaned texts", R"({"time": "t2", "reason": "r", "stage": "system vpn/start", "result": 5,
         "core_state": "ok;rm -rf /", "ipc_result": "<script>"})",
       R"({"time": "t2", "reason": "r", "stage": "system vpnstart", "core_state": "okrm -rf ", "ipc_result": "script"})"},
      {"numbers", R"({"time": "t3", "reason": "r", "attempt_ms": 12, "recovery_ms": -1, "samples_ms":
         {"reality": 40.5, "tuic": null, "vless": 3, "hysteria2": "9"}})",
       R"({"time": "t3", "reason": "r", "attempt_ms": 12, "samples_ms": {"reality": 40.5, "tuic": null}})"},
      {"fractional attempt", R"({"time": "t4", "reason": "r", "attempt_ms": 12.5, "samples_ms": []})",
       R"({"time": "t4", "reason": "r"})"},
      {"failures", R"({"time": "t5", "reason": "r", "failures": {"reality": "cloudflare=timeout;gstatic=http_status_503",
         "tuic": "timeout;timeout", "vless": "timeout", "hysteria2": "dns_error"}})",
       R"({"time": "t5", "reason": "r", "failures": {"reality": "cloudflare=timeout;gstatic=http_status_503",
         "hysteria2": "dns_error"}})"},
      {"failures emptied", R"({"time": "t6", "reason": "r", "failures": {"tuic": "nope"}})",
       R"({"time": "t6", "reason": "r", "failures": {}})"},
  };
  for (const auto& c : cases) {
    // The row with null input only names the length limit; the records for it need a built string
    // and follow after the loop.
    if (!c.in) continue;
    SCOPED_TRACE(c.name);
    // Rows add to one log, so sizes are compared before and after. The kept rows carry different
    // times and are not dropped as duplicates.
    const auto before = stored().size();
    append({Json::parse(c.in)});
    const auto after = stored();
    if (!c.out) {
      EXPECT_EQ(after.size(), before);
    } else {
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back().dump(), Json::parse(c.out).dump());
    }
  }
  // 61 characters are one too many and the record is dropped, not shortened; 60 are kept.
  append({Json{{"time", "t"}, {"reason", std::string(61, 'r')}}});
  append({Json{{"time", "t"}, {"reason", std::string(60, 'r')}}});
  EXPECT_EQ(stored().back()["reason"], std::string(60, 'r'));

  // Long texts are cut: the time to 40 characters, cleaned texts to 80.
  append({Json{{"time", std::string(50, '9') + "é"}, {"reason", "cut"}, {"error_code", std::string(100, 'e')}}});
  EXPECT_EQ(stored().back()["time"], std::string(40, '9'));
  EXPECT_EQ(stored().back()["error_code"], std::string(80, 'e'));
  // The limit counts characters, not bytes: 39 digits and one "é" make 40 characters, though that
  // is 41 bytes in UTF-8. A cut at 40 bytes would split the letter.
  append({Json{{"time", std::string(39, '9') + "éé"}, {"reason", "multibyte"}}});
  EXPECT_EQ(stored().back()["time"], std::string(39, '9') + "é");
}

TEST_F(DiagnosticLogTest, TheFailurePattern) {
  // The whole text must match, so a trailing semicolon or newline fails. HTTP codes run from 100
  // to 599. A part may stand without a label only at the start: "timeout;gstatic=timeout" passes
  // and "timeout;timeout" does not. Labels other than the two shown are refused.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"timeout", true},
      {"cloudflare=dns_error", true},
      {"gstatic=tls_handshake_timeout;cloudflare=dial_connection_refused", true},
      {"http_status_100", true},
      {"http_status_599", true},
      {"http_status_600", false},
      {"http_status_99", false},
      {"http_status_5034", false},
      {"network_extension_error_5", true},
      {"network_extension_error_", false},
      {"android_tun_ipv6_address_io_error", true},
      {"android_tun_dns_runtime_error", true},
      {"android_tun_dns_oops", false},
      {"android_socket_protect_failed", true},
      {"timeout;timeout", false},
      {"timeout;gstatic=timeout", true},
      {"google=timeout", false},
      {"cloudflare=", false},
      {"cloudflare=timeout;", false},
      {"", false},
      {"Timeout", false},
      {"timeout\n", false},
      {"cloudflare=timeout=timeout", false},
  };
  int i = 0;
  for (const auto& [value, kept] : cases) {
    // A new time for each value is essential: with the same time and reason, later records would
    // be discarded as duplicates and back() would show an old one.
    const std::string time = "p" + std::to_string(i++);
    append({Json{{"time", time}, {"reason", "r"}, {"failures", Json{{"reality", value}}}}});
    // A refused value removes only its own entry. The record is still stored with an empty
    // failures object, so indexing it here works.
    EXPECT_EQ(stored().back()["failures"].contains("reality"), kept) << value;
  }
}

TEST_F(DiagnosticLogTest, DuplicatesAreStoredOnceAndTheLogKeepsTheLastHundred) {
  const Json first = Json::parse(R"({"time": "t", "reason": "r", "to": "tuic", "verified": true, "samples_ms": {"tuic": 1}})");
  // Differs from the first only in "verified" and the samples, which do not belong to a record's
  // identity.
  const Json sameIdentity = Json::parse(R"({"time": "t", "reason": "r", "to": "tuic", "verified": false, "samples_ms": {"tuic": 2}})");
  // Duplicates are caught within one call here and against the stored log in the next. The
  // earliest record stays, so "verified" remains true.
  append({first, first, sameIdentity});
  append({first});
  auto list = stored();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["verified"], true);

  std::vector<Json> many;
  // With the record already stored this makes 102, so the two oldest, "t" and "t0", fall out and
  // "t1" becomes the first.
  for (int i = 0; i < 101; ++i) many.push_back(entry(i));
  append(many);
  list = stored();
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front()["time"], "t1");
  EXPECT_EQ(list.back()["time"], "t100");
}

TEST_F(DiagnosticLogTest, WritesQueueSoNoneIsLostAndAFailedOneDoesNotStopTheNext) {
  std::vector<selvane::async::Future<void>> writes;
  // All five are started before any is awaited. Each append reads the log and writes it back, so
  // if they overlapped, later writes would overwrite earlier ones and fewer than five would
  // remain.
  for (int i = 0; i < 5; ++i) writes.push_back(AdaptiveDiagnosticStore::appendNew({entry(i)}));
  for (auto& w : writes) loop.run(w);
  EXPECT_EQ(stored().size(), 5u);

  Preferences::instance().refuseWrites("disk full");
  auto refused = AdaptiveDiagnosticStore::appendNew({entry(10)});
  // Waits for the refused write to complete without taking its result, so writes can be allowed
  // again before the error is examined.
  loop.runUntil([&] { return refused.isCompleted(); });
  Preferences::instance().refuseWrites(std::nullopt);
  EXPECT_ANY_THROW(refused.get());
  loop.run(AdaptiveDiagnosticStore::appendNew({entry(11)}));
  const auto list = stored();
  // Five earlier records plus this one make six: the refused record is not kept for later, and its
  // failure does not block the queue.
  EXPECT_EQ(list.back()["time"], "t11");
  EXPECT_EQ(list.size(), 6u);
}

TEST_F(DiagnosticLogTest, AStoredTextThatIsNotJsonReadsEmptyAndIsReplaced) {
  // Puts a broken text directly under the store's key. Reading treats it as an empty log, and the
  // next append replaces it.
  loop.run(Preferences::instance().setString(AdaptiveDiagnosticStore::kPreferenceKey, "{not json"));
  EXPECT_TRUE(stored().empty());
  append({entry(1)});
  EXPECT_EQ(stored().size(), 1u);
  // Stored records are cleaned again when read.
  loop.run(Preferences::instance().setString(AdaptiveDiagnosticStore::kPreferenceKey,
                                             R"([{"time": "t", "reason": "r", "password": "x"}, 5, {"time": "t"}])"));
  // Of the three elements the first survives without its password, the number is no record, and
  // the last has no reason.
  const auto list = stored();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].contains("password"));
  EXPECT_NE(readFile(dir / "preferences.json").find("password"), std::string::npos);  // untouched until a write
  // An append writes back the cleaned log and not just the new record, so this is the point where
  // the unknown field leaves the file.
  append({entry(2)});
  EXPECT_EQ(readFile(dir / "preferences.json").find("password"), std::string::npos);
}
