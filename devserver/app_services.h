#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devserver/fault_switches.h"
#include "devserver/http_server.h"

namespace selvane::devserver {

// The answers of the app services' endpoints, seeded and switchable: the
// notification inbox per user (read only; tests fill it through admin calls), the
// update offer, the ad settings and the notification switches.
class AppServices {
 public:
  // How the update information answers: "auto" offers the latest version to
  // an older one; "none", "optional" and "forced" say so whatever the version.
  struct UpdateOffer {
    std::string mode = "auto";
    std::string latestVersion = "3.1.0";
    std::optional<std::string> downloadUrl;  // none: the default https link
  };

  explicit AppServices(std::string latestVersion);

  // The answer for an "/api/v1/" request these endpoints own (`path` after
  // the prefix, `rawPath` as sent), or none.
  std::optional<Response> api(const Request& request, const std::string& path);
  // The answer for an "/__admin/" request these switches own, or none.
  std::optional<Response> admin(const Request& request, const std::string& path);

  void setUpdateOffer(UpdateOffer offer) { offer_ = std::move(offer); }

 private:
  std::vector<Json>& inboxOf(const std::string& userId);
  Response inbox(const Request& request, const std::vector<std::string>& segments);

  UpdateOffer offer_;
  Json adSettings_;
  Json notificationSettings_;
  std::map<std::string, std::vector<Json>> inboxes_;
  // Ids handed to entries added through the admin endpoint.
  int nextId_ = 100;
};

// The seeded ad settings and notification switches.
Json defaultAdSettings();
Json defaultNotificationSettings();

}  // namespace selvane::devserver
