/*
 * Builds the diagnostics text and saves it as a file, in two separate steps: report gathers the
 * text asynchronously, and write puts a given text on disk before it returns. A tunnel log that
 * cannot be read becomes a line in the report, whereas a failed write throws to the caller.
 */
#include "app/features/support/support_logs.h"

#include <cstdio>
#include <QStandardPaths>
#include <fstream>
#include <stdexcept>

#include "app/core/services/adaptive_tunnel_status.h"
#include "platform/desktop/desktop_services.h"
#include "platform/storage/data_folder.h"
#include "platform/time/date_time.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

async::Future<std::string> SupportLogs::report(std::optional<std::string> catalogueFailure) {
  const platform::PackageInfo& package = platform::PackageInfo::current();
  std::string text = "SELVANE VPN diagnostics\n";
  text += "Version: " + package.version + " (" + package.buildNumber + ")\n";
  text += "Written: " + platform::DateTime::now().toUtc().toIso8601String() + "\n\n";
  text += "Adaptive tunnel log:\n";
  try {
    const auto records = co_await AdaptiveDiagnosticStore::read();
    if (records.empty()) text += "(none)\n";
    for (const auto& record : records) text += record.dump() + "\n";
  } catch (...) {
    text += "(not readable: " + describeException(std::current_exception()) + ")\n";
  }
  if (catalogueFailure) text += "\n" + *catalogueFailure + "\n";
  co_return text;
}

std::filesystem::path SupportLogs::write(const std::string& text, std::optional<std::filesystem::path> folder) {
  std::filesystem::path where;
  if (folder) {
    where = *folder;
  } else {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    where = downloads.isEmpty() ? platform::DataFolder::path() : std::filesystem::path(downloads.toStdString());
  }
  std::filesystem::create_directories(where);
  const platform::DateTime now = platform::DateTime::now().toUtc();
  char stamp[32];
  // Zero padding makes the names sort by time: 9:05:02 becomes 090502. With a four-digit year the
  // stamp takes 15 characters and the terminator.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", now.year(), now.month(), now.day(), now.hour(),
                now.minute(), now.second());
  std::filesystem::path file = where / ("selvane-vpn-diagnostics-" + std::string(stamp) + ".txt");
  // A second report within the same second gets the suffix -2, the next one -3, so the earlier
  // file is kept.
  for (int i = 2; std::filesystem::exists(file); ++i) {
    file = where / ("selvane-vpn-diagnostics-" + std::string(stamp) + "-" + std::to_string(i) + ".txt");
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffered text, so the check below also sees a failure that shows up only
  // then, such as a full disk.
  out.close();
  if (!out) throw std::runtime_error("could not write " + file.string());
  return file;
}

}  // namespace selvane::app
