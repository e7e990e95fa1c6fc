#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selvane::platform::http {

// An ordered list of header fields. Names compare without regard to case, as
// HTTP says; the order of first insertion is the order on the wire, and setting
// an existing name replaces its value in place.
class HttpHeaders {
 public:
  using Entry = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Entry> entries);

  void set(std::string name, std::string value);
  // Adds a field even when the name is present (answers may repeat a header).
  void append(std::string name, std::string value);
  void remove(std::string_view name);
  bool contains(std::string_view name) const;
  // The first value under `name`.
  std::optional<std::string> get(std::string_view name) const;

  // `other`'s fields set over these (in place for known names, appended otherwise).
  void mergeFrom(const HttpHeaders& other);

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  // Header names only, in order; never the values (they may be credentials).
  std::vector<std::string> names() const;

  friend bool operator==(const HttpHeaders&, const HttpHeaders&) = default;

 private:
  std::vector<Entry> entries_;
};

// Case-insensitive ASCII comparison of header names.
bool sameHeaderName(std::string_view a, std::string_view b);

}  // namespace selvane::platform::http
