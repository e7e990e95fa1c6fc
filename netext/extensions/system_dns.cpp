#include "netext/extensions/system_dns.h"

#include <QHostAddress>
#include <QStandardPaths>
#include <filesystem>

#include "netext/extensions/engine_process.h"

namespace selvane::netext::extension {
namespace {

bool isDomainName(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return true;
}

std::string joined(const QStringList& items) { return items.join(' ').toStdString(); }

}  // namespace

bool SystemDns::resolvedRunning() {
  return std::filesystem::exists("/run/systemd/resolve/io.systemd.Resolve") &&
         !QStandardPaths::findExecutable(QStringLiteral("resolvectl")).isEmpty();
}

std::string SystemDns::apply(const std::string& device, const TunnelDns& dns) {
  if (dns.empty()) return "The tunnel brings no DNS servers; DNS is unchanged";
  QStringList servers;
  QStringList domains;
  for (const auto& server : dns.servers) {
    QHostAddress address;
    if (address.setAddress(QString::fromStdString(server))) servers << address.toString();
  }
  for (const auto& domain : dns.domains) {
    if (isDomainName(domain)) domains << QString::fromStdString(domain);
  }
  if (!resolvedRunning()) {
    return "The tunnel's DNS servers (" + joined(servers) +
           ") are not applied: systemd-resolved does not run here; DNS is unchanged";
  }
  const QString link = QString::fromStdString(device);
  if (!servers.isEmpty() && runTool("resolvectl", QStringList{"dns", link} + servers) != 0) {
    return "resolvectl could not set the tunnel's DNS servers; DNS is unchanged";
  }
  device_ = device;
  if (!domains.isEmpty()) runTool("resolvectl", QStringList{"domain", link} + domains);
  // Names go to the tunnel's servers first, as the tunnel's owner meant.
  runTool("resolvectl", {"default-route", link, "yes"});
  return "DNS through the tunnel: " + joined(servers) + (domains.isEmpty() ? "" : " (search " + joined(domains) + ")");
}

void SystemDns::restore() {
  if (device_.empty()) return;
  if (networkDeviceExists(device_)) {
    runTool("resolvectl", {"revert", QString::fromStdString(device_)});
  }
  device_.clear();
}

}  // namespace selvane::netext::extension
