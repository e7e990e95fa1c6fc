#pragma once

// Files of the framework that only the user may read: written whole and
// atomically, mode 0600, in folders of mode 0700.

#include <filesystem>
#include <optional>
#include <string>

namespace selvane::netext::detail {

// Creates `folder` (and its parents) and makes it 0700. Throws std::runtime_error.
void ensurePrivateFolder(const std::filesystem::path& folder);

// Replaces `file` with `content`: temporary file beside it (0600), fsync,
// rename, fsync of the folder. Throws std::runtime_error; the old file stays
// when writing fails.
void writePrivateFile(const std::filesystem::path& file, const std::string& content);

// The whole file; nothing when it does not exist. Throws when it exists but
// cannot be read.
std::optional<std::string> readPrivateFile(const std::filesystem::path& file);

// Moves a file that could not be understood aside ("<name>.corrupt-<n>").
void keepAside(const std::filesystem::path& file);

// `bytes` random bytes from the system.
std::string randomBytes(std::size_t count);
std::string toHex(const std::string& bytes);

}  // namespace selvane::netext::detail
