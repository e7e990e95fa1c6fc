#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "toolkit/async/future.h"

namespace selvane::app {

// "Download Logs": a text file of diagnostic information in the user's
// download folder (the data folder when there is none): the app's version,
// the adaptive-tunnel diagnostic log (cleaned records, no credentials) and
// the last catalogue failure report (which names no token, body or
// credential). Nothing secret is written.
class SupportLogs {
 public:
  // The report's text. `catalogueFailure` is the failure report of the last
  // catalogue load, when it failed.
  static async::Future<std::string> report(std::optional<std::string> catalogueFailure);

  // Writes `text` to a new file in `folder` (none: the download folder, else
  // the data folder) and gives its path; fails when it cannot be written.
  static std::filesystem::path write(const std::string& text,
                                     std::optional<std::filesystem::path> folder = std::nullopt);
};

}  // namespace selvane::app
