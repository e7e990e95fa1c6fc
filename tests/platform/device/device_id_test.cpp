/*
 * Checks how a device id is chosen and kept: a stored id wins, otherwise the vendor identifier or
 * the rule's fallback supplies one, which is written to the preferences before it is returned. A
 * refused write therefore fails the whole call. The fixture gives each test a fresh folder, so no
 * id carries over.
 */
#include "platform/device/device_id.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/storage/preferences.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

using namespace selvane;
using namespace selvane::platform;
using selvane::testing::TempDir;

namespace {

class DeviceIdTest : public ::testing::Test {
 protected:
  async::VirtualScheduler loop;
  TempDir dir;
  // Built from dir, so it has to be declared after it.
  std::filesystem::path file = dir / "preferences.json";
};

}  // namespace

TEST_F(DeviceIdTest, ARandomIdIsMadeOnceAndKeptInThePreferences) {
  std::string first;
  {
    Preferences prefs(file);
    RandomVendorIdentifier vendor;
    first = loop.run(readOrCreateDeviceId(prefs, vendor));
    // The fixed 4 marks a random UUID, and 8, 9, A or B is its variant digit.
    EXPECT_TRUE(
        std::regex_match(first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << first;
    EXPECT_EQ(prefs.getString("device_id"), first);
    EXPECT_EQ(loop.run(readOrCreateDeviceId(prefs, vendor)), first);
  }
  // After a restart the stored id stands; a new vendor id is not consulted.
  Preferences reopened(file);
  FixedVendorIdentifier other(std::string("OTHER"));
  EXPECT_EQ(loop.run(readOrCreateDeviceId(reopened, other)), first);
  EXPECT_EQ(other.calls(), 0);

  // Never the machine's own id.
  const std::string machineId = selvane::testing::readFile("/etc/machine-id");
  // A machine id is written as 32 lower-case hex digits without dashes, so the id is brought to
  // that form before the search.
  std::string lowered = first;
  lowered.erase(std::remove(lowered.begin(), lowered.end(), '-'), lowered.end());
  for (char& c : lowered) c = char(std::tolower(c));
  if (!machineId.empty()) {
    EXPECT_EQ(machineId.find(lowered), std::string::npos);
  }
  EXPECT_NE(randomUuid(), randomUuid());
}

TEST_F(DeviceIdTest, MissingEmptyAndFallbackRules) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> vendor;
    DeviceIdRule rule;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"missing, vendor id", std::nullopt, "VENDOR-1", {}, "VENDOR-1"},
      {"missing, no vendor id", std::nullopt, std::nullopt, {}, "unknown"},
      {"empty kept by the VPN service's rule", "", "VENDOR-1", {}, ""},
      {"empty counts as missing for the push service", "", std::nullopt, {"unknown_ios", true}, "unknown_ios"},
      {"stored", "ABC", "VENDOR-1", {"unknown_ios", true}, "ABC"},
  };
  for (const auto& c : cases) {
    // Removed before Preferences opens it, so no id from the row before is read.
    std::filesystem::remove(file);
    Preferences prefs(file);
    if (c.stored) loop.run(prefs.setString("device_id", *c.stored));
    FixedVendorIdentifier vendor(c.vendor);
    EXPECT_EQ(loop.run(readOrCreateDeviceId(prefs, vendor, c.rule)), c.expected) << c.name;
    // The fallback is stored as well, so a later call finds "unknown" and does not ask the vendor
    // again.
    EXPECT_EQ(prefs.getString("device_id"), c.expected) << c.name;
  }
}

TEST_F(DeviceIdTest, AStoreThatRefusesWritesFailsTheRead) {
  Preferences prefs(file);
  prefs.refuseWrites("disk full");
  FixedVendorIdentifier vendor(std::string("VENDOR-1"));
  auto id = readOrCreateDeviceId(prefs, vendor);
  // run would throw the failure; running until idle leaves it in the future to be looked at.
  loop.runUntilIdle();
  EXPECT_TRUE(id.hasError());
  EXPECT_FALSE(prefs.containsKey("device_id"));
}
