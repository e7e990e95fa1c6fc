/*
 * Serves two small static HTML pages and returns nullopt for every other request, so the caller
 * can try something else. Both pages come from one template that carries the full set of test
 * links.
 */
#include "devserver/web_pages.h"

#include <string>

namespace selvane::devserver {

namespace {

// Both arguments go into the markup unescaped, so they must already be valid HTML: the terms page
// passes "Terms &amp;amp; Conditions". The link ids are the same on both pages.
std::string page(const std::string& title, const std::string& text) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" + title + "</title>"
         "<style>body{font-family:sans-serif;margin:24px;line-height:1.5;color:#1d2433}"
         "a{display:block;margin:12px 0}</style></head><body>"
         "<h1>" + title + "</h1><p>" + text + "</p>"
         "<a id=\"privacy\" href=\"/privacy-policy\">Privacy Policy</a>"
         "<a id=\"terms\" href=\"/terms-and-conditions\">Terms &amp; Conditions</a>"
         "<a id=\"outside\" href=\"https://www.example.org/about\">An outside site</a>"
         "<a id=\"popup\" href=\"https://www.example.org/popup\" target=\"_blank\">An outside site in a new window</a>"
         "<a id=\"local\" href=\"file:///etc/hostname\">A local file</a>"
         "</body></html>\n";
}

}  // namespace

std::optional<Response> webPage(const Request& request) {
  // Any other method, HEAD included, counts as no page, even on a known path.
  if (request.method != "GET") return std::nullopt;
  Response response;
  response.contentType = "text/html; charset=utf-8";
  if (request.path == "/privacy-policy") {
    response.body = page("Privacy Policy",
                         "SELVANE keeps no logs of the sites you visit. This is the local backend's sample page.");
  } else if (request.path == "/terms-and-conditions" || request.path == "/terms-of-service") {
    response.body = page("Terms &amp; Conditions",
                         "Use the service lawfully and keep your account to yourself. This is a sample page.");
  } else {
    // Paths must match exactly, so "/privacy-policy/" ends here.
    return std::nullopt;
  }
  return response;
}

}  // namespace selvane::devserver
