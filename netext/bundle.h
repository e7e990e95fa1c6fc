#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace selvane::netext {

using InfoValue = std::variant<std::string, std::int64_t, bool>;
using InfoDictionary = std::map<std::string, InfoValue>;

// The app bundle's information: identifier, names, version. The host sets the
// main bundle's information at start; until then it holds only the
// identifier "com.app.selvanevpnbh".
class Bundle {
 public:
  Bundle() = default;
  explicit Bundle(InfoDictionary info) : info_(std::move(info)) {}

  // A copy of the main bundle's information. Safe from any thread.
  static Bundle main();
  static void setMain(Bundle bundle);

  const InfoDictionary& infoDictionary() const { return info_; }
  std::optional<InfoValue> objectForInfoDictionaryKey(const std::string& key) const;
  // The "CFBundleIdentifier" entry when it is a text.
  std::optional<std::string> bundleIdentifier() const;

 private:
  InfoDictionary info_;
};

}  // namespace selvane::netext
