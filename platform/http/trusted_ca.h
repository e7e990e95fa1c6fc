#pragma once

#include <string>

namespace selvane::platform::http {

// The certificates added with trustCaCertificates (see http_client.h), as PEM
// text ("" when none), for helper programs that must trust the same
// authorities as the app's own clients.
std::string trustedCaCertificatesPem();

}  // namespace selvane::platform::http
