#pragma once

#include <string>

namespace selvane::app {

// Accounts this process has deleted in the backend. A later deletion of the
// same account may meet "not found", which then means it is gone already; a
// "not found" for any other account stays a failure.
void noteAccountDeleted(const std::string& userId);
bool wasAccountDeleted(const std::string& userId);

}  // namespace selvane::app
