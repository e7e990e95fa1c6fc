/*
 * Holds the process's one main bundle behind a mutex. main() hands out a copy, so a later
 * setMain() does not reach bundles already taken.
 */
#include "netext/bundle.h"

#include <mutex>

namespace selvane::netext {
namespace {

std::mutex mainMutex;
// Built on first use. Callers hold mainMutex for as long as they use the reference.
Bundle& mainBundle() {
  static Bundle bundle(InfoDictionary{{"CFBundleIdentifier", std::string("com.app.selvanevpnbh")}});
  return bundle;
}

}  // namespace

Bundle Bundle::main() {
  std::lock_guard lock(mainMutex);
  return mainBundle();
}

void Bundle::setMain(Bundle bundle) {
  std::lock_guard lock(mainMutex);
  mainBundle() = std::move(bundle);
}

std::optional<InfoValue> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  auto value = objectForInfoDictionaryKey("CFBundleIdentifier");
  // An entry of another type counts as absent.
  if (value && std::holds_alternative<std::string>(*value)) return std::get<std::string>(*value);
  return std::nullopt;
}

}  // namespace selvane::netext
