#pragma once

// Golden JSON documents under tests/app/core/services/golden/. A document
// matches when it has the same values in the same key order. A mismatch
// writes the actual document beside the golden one (<name>.actual.json);
// SELVANE_UPDATE_GOLDENS=1 rewrites the golden instead (look at it before
// committing).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/temp_dir.h"

namespace selvane::testing {

inline std::filesystem::path goldenPath(const std::string& name) {
  const char* root = std::getenv("SELVANE_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / "tests/app/core/services/golden" / name;
}

// Key order counts: an ordered_json object compares its members in order.
inline ::testing::AssertionResult matchesGolden(const nlohmann::ordered_json& actual, const std::string& name) {
  const auto path = goldenPath(name);
  const char* update = std::getenv("SELVANE_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    writeFile(path, actual.dump(2) + "\n");
    return ::testing::AssertionSuccess();
  }
  const std::string text = readFile(path);
  if (text.empty()) return ::testing::AssertionFailure() << "missing golden " << path;
  const auto expected = nlohmann::ordered_json::parse(text);
  if (expected == actual && expected.dump() == actual.dump()) return ::testing::AssertionSuccess();
  auto actualPath = path;
  actualPath.replace_extension(".actual.json");
  writeFile(actualPath, actual.dump(2) + "\n");
  return ::testing::AssertionFailure() << name << " differs; actual written to " << actualPath << "\nexpected "
                                       << expected.dump() << "\nactual   " << actual.dump();
}

inline ::testing::AssertionResult matchesGolden(const std::string& actualText, const std::string& name) {
  return matchesGolden(nlohmann::ordered_json::parse(actualText), name);
}

}  // namespace selvane::testing
