#pragma once

// The peers' private runtime folder: the engines' configuration files and
// logs live here, readable by the user only.

#include <filesystem>
#include <string>

namespace selvane::peers {

// "<data folder>/peers", created 0700 (and made 0700 when it exists).
std::filesystem::path runtimeFolder();

// Writes `content` to a new file `folder/<prefix>-<random><suffix>`, mode 0600,
// refusing to follow or reuse anything already there. Returns the path.
// Throws std::runtime_error.
std::filesystem::path writePrivateFile(const std::filesystem::path& folder, const std::string& prefix,
                                       const std::string& suffix, const std::string& content);

// A new, unused path `folder/<prefix>-<random><suffix>` (nothing is created).
std::filesystem::path privatePath(const std::filesystem::path& folder, const std::string& prefix,
                                  const std::string& suffix);

// The last `maxBytes` of a file, "" when it cannot be read.
std::string tailOf(const std::filesystem::path& file, std::size_t maxBytes = 4096);

}  // namespace selvane::peers
