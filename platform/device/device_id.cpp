/*
 * Gives the app a device id that stays the same between runs: readOrCreateDeviceId returns the
 * stored preference, or asks the vendor source, stores the answer and returns it. The default
 * source is made on demand and again after an override is reset.
 */
#include "platform/device/device_id.h"

#include <QUuid>

#include "platform/storage/preferences.h"

namespace selvane::platform {

std::string randomUuid() {
  // QUuid draws version-4 identifiers from the system's secure random source.
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

async::Future<std::optional<std::string>> RandomVendorIdentifier::identifierForVendor() {
  // Drawn at the first call and kept, so repeated calls on one object agree.
  if (!id_) id_ = randomUuid();
  return async::makeReadyFuture(id_);
}

namespace {
std::unique_ptr<VendorIdentifier>& processSource() {
  static std::unique_ptr<VendorIdentifier> source;
  return source;
}
}  // namespace

VendorIdentifier& VendorIdentifier::instance() {
  auto& source = processSource();
  if (!source) source = std::make_unique<RandomVendorIdentifier>();
  return *source;
}

void VendorIdentifier::overrideInstance(std::unique_ptr<VendorIdentifier> source) {
  processSource() = std::move(source);
}

async::Future<std::string> readOrCreateDeviceId(Preferences& preferences, VendorIdentifier& vendor, DeviceIdRule rule) {
  // The lambda captures nothing: its arguments are copied into the coroutine frame, while captures
  // would die with the temporary lambda at the first suspension. Preferences and vendor travel as
  // pointers, so both must outlive the future.
  return [](Preferences* prefs, VendorIdentifier* source, DeviceIdRule rule) -> async::Future<std::string> {
    if (auto stored = prefs->getString(DeviceIdRule::kPreferenceKey);
        stored && !(rule.emptyIsMissing && stored->empty())) {
      co_return *stored;
    }
    const std::optional<std::string> id = co_await source->identifierForVendor();
    const std::string chosen = id.value_or(rule.fallback);
    co_await prefs->setString(DeviceIdRule::kPreferenceKey, chosen);
    co_return chosen;
  }(&preferences, &vendor, std::move(rule));
}

}  // namespace selvane::platform
