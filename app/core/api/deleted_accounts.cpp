/*
 * Keeps the deleted ids in one process-wide set that starts empty at each launch; the empty id is
 * neither stored nor matched.
 */
#include "app/core/api/deleted_accounts.h"

#include <set>

namespace selvane::app {
namespace {

std::set<std::string>& deleted() {
  static std::set<std::string> ids;
  return ids;
}

}  // namespace

void noteAccountDeleted(const std::string& userId) {
  if (!userId.empty()) deleted().insert(userId);
}

bool wasAccountDeleted(const std::string& userId) { return !userId.empty() && deleted().contains(userId); }

}  // namespace selvane::app
