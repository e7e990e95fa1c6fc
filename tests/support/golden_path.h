#pragma once

#include <cstdlib>
#include <string>

namespace selvane::testing {

// Where golden image `name` is kept: tests/golden/<name>.png in the source
// tree CTest names (SELVANE_SOURCE_DIR), else under the working folder.
inline std::string goldenPath(const std::string& name) {
  const char* root = std::getenv("SELVANE_SOURCE_DIR");
  return std::string(root ? root : ".") + "/tests/golden/" + name + ".png";
}

}  // namespace selvane::testing
