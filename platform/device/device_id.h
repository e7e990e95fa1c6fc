#pragma once

// This device's id as the app reports it to the backend: a random identifier
// kept in the preferences under "device_id". It is never derived from the
// machine's own ids, so it says nothing about the machine beyond this app.

#include <memory>
#include <optional>
#include <string>

#include "toolkit/async/future.h"

namespace selvane::platform {

class Preferences;

// The device's identifier for this app's vendor, or nothing when the device
// gives none.
class VendorIdentifier {
 public:
  virtual ~VendorIdentifier() = default;
  virtual async::Future<std::optional<std::string>> identifierForVendor() = 0;

  // The process-wide source: a random identifier made once per process (the
  // app keeps the one it used in the preferences).
  static VendorIdentifier& instance();
  // Replaces the process-wide source (tests); nullptr goes back to the default.
  static void overrideInstance(std::unique_ptr<VendorIdentifier> source);
};

// A random identifier per instance, in the upper-case UUID form a vendor
// identifier has ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
class RandomVendorIdentifier final : public VendorIdentifier {
 public:
  async::Future<std::optional<std::string>> identifierForVendor() override;

 private:
  std::optional<std::string> id_;
};

// A fixed answer, for tests (nothing: a device without an identifier).
class FixedVendorIdentifier final : public VendorIdentifier {
 public:
  explicit FixedVendorIdentifier(std::optional<std::string> id) : id_(std::move(id)) {}
  async::Future<std::optional<std::string>> identifierForVendor() override {
    ++calls_;
    return async::makeReadyFuture(id_);
  }
  int calls() const { return calls_; }

 private:
  std::optional<std::string> id_;
  int calls_ = 0;
};

// A random UUID (version 4) in upper case.
std::string randomUuid();

struct DeviceIdRule {
  static constexpr const char* kPreferenceKey = "device_id";
  // Stored when the device gives no vendor identifier.
  std::string fallback = "unknown";
  // Whether a stored empty text counts as missing.
  bool emptyIsMissing = false;
};

// The stored "device_id"; when it is missing, the vendor identifier (or the
// rule's fallback), written to "device_id" first. Fails when the
// preferences cannot be written or the vendor identifier cannot be read.
async::Future<std::string> readOrCreateDeviceId(Preferences& preferences, VendorIdentifier& vendor,
                                                DeviceIdRule rule = {});

}  // namespace selvane::platform
