#pragma once

#include <optional>

#include "devserver/http_server.h"

namespace selvane::devserver {

// The service's web pages the app shows in its web view: the privacy policy
// ("/privacy-policy") and the terms ("/terms-and-conditions",
// "/terms-of-service"), small HTML pages with a link to the other page, one
// to an outside site, one opening a new window and one to a local file, so
// tests can follow each kind. None for any other request.
std::optional<Response> webPage(const Request& request);

}  // namespace selvane::devserver
