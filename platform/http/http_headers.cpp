/*
 * Keeps header fields as one flat list, searched from the front by case-insensitive name. Setting
 * a name leaves a single field for it, while append lets a name repeat, and reading a name gives
 * its first match. The constructor and mergeFrom both go through set, so a name repeated in their
 * input ends up once, with its last value.
 */
#include "platform/http/http_headers.h"

#include <algorithm>
#include "toolkit/core/text.h"

namespace selvane::platform::http {

bool sameHeaderName(std::string_view a, std::string_view b) {
  return ascii::equalsIgnoringCase(a, b);
}

HttpHeaders::HttpHeaders(std::initializer_list<Entry> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

void HttpHeaders::set(std::string name, std::string value) {
  for (auto& entry : entries_) {
    if (sameHeaderName(entry.first, name)) {
      entry.second = std::move(value);
      // Later duplicates would contradict the value just set.
      auto first = &entry - entries_.data();
      // Only the fields after the replaced one are searched: with A, B, a, setting "A" changes
      // index 0 and drops index 2.
      entries_.erase(std::remove_if(entries_.begin() + first + 1, entries_.end(),
                                    [&](const Entry& e) { return sameHeaderName(e.first, name); }),
                     entries_.end());
      // The erase can invalidate the loop's iterators, so the loop must not continue.
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::append(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::remove(std::string_view name) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return sameHeaderName(e.first, name); }),
                 entries_.end());
}

bool HttpHeaders::contains(std::string_view name) const { return get(name).has_value(); }

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (sameHeaderName(n, name)) return v;
  }
  return std::nullopt;
}

void HttpHeaders::mergeFrom(const HttpHeaders& other) {
  for (const auto& [name, value] : other.entries_) set(name, value);
}

std::vector<std::string> HttpHeaders::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

}  // namespace selvane::platform::http
