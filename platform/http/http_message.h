#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http_headers.h"

namespace selvane::platform::http {

using Json = nlohmann::ordered_json;

// One request as its caller and the interceptors see it.
struct HttpRequest {
  std::string method = "GET";
  // Joined to the client's base URL by plain concatenation, so a base path is
  // kept ("https://h/base" + "/api/v1/list"). A path that is itself an
  // http(s) URL is used as it stands.
  std::string path;
  // Query parameters, in order; encoded when the URL is built.
  std::vector<std::pair<std::string, std::string>> query;
  // Per-request fields. Interceptors see the merged set: the client's default
  // headers first, then these (a name given here replaces the default's value).
  HttpHeaders headers;
  // A JSON body, sent encoded as JSON text.
  std::optional<Json> body;
  // Data that travels with the request for interceptors only; never sent.
  std::map<std::string, Json> extra;
  // An accepted JSON answer keeps its text in HttpResponse::jsonText instead
  // of being decoded, for a caller that reads the text itself (the node
  // catalogue, read without a tree). Every other answer is decoded as usual.
  bool keepJsonText = false;
};

// One answer of the server.
struct HttpResponse {
  int statusCode = 0;
  std::string statusMessage;
  // Fields in the order the server sent them.
  HttpHeaders headers;
  // Decoded by content type: a JSON value for a JSON content type (null when
  // the body is empty), otherwise the body as text.
  Json body;
  // The undecoded text of an accepted, non-empty JSON answer to a request
  // that asked to keep it; body is then null. decodeKeptJson decodes it as
  // any other answer is decoded.
  std::optional<std::string> jsonText;
  // The URL that gave this answer (after any redirects followed).
  std::string url;
  int redirectCount = 0;
};

}  // namespace selvane::platform::http
