/*
 * Turns the embedded JSON translations into lookup tables and answers text lookups from them. The
 * first call that needs a table parses all of them, and a malformed one makes that call throw.
 * After that the tables stay unchanged for the process, so a lookup is a scan for the language
 * followed by a binary search for the key.
 */
#include "app/core/localization/text_tables.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace selvane::app {

TextTable::TextTable(std::string code, std::vector<Entry> entries)
    : code_(std::move(code)), entries_(std::move(entries)) {
  // Sorts indexes instead of the entries, so entries() keeps the file's order. Keys listed as
  // "ping", "load", "ms" give byKey_ = {1, 2, 0}.
  byKey_.resize(entries_.size());
  for (std::size_t i = 0; i < byKey_.size(); ++i) byKey_[i] = i;
  std::sort(byKey_.begin(), byKey_.end(),
            [this](std::size_t a, std::size_t b) { return entries_[a].first < entries_[b].first; });
}

const std::string* TextTable::find(std::string_view key) const {
  auto it = std::lower_bound(byKey_.begin(), byKey_.end(), key,
                             [this](std::size_t index, std::string_view k) { return entries_[index].first < k; });
  // lower_bound yields the first key not less than the wanted one, which may be another key: with
  // "load" and "ping" in the table, "ms" lands on "ping" and must give nullptr.
  if (it == byKey_.end() || entries_[*it].first != key) return nullptr;
  return &entries_[*it].second;
}

TextTable parseTextTable(std::string code, std::string_view json) {
  // A JSON object may legally repeat a key, and the parser would quietly keep
  // one of the texts; a translator's slip like that must not pass unseen.
  std::size_t keysSeen = 0;
  // Keys of the outermost object arrive at depth 1. Deeper ones are left out because
  // document.size() does not count them either. Returning true keeps the parsed value.
  auto countKeys = [&keysSeen](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json&) {
    if (event == nlohmann::ordered_json::parse_event_t::key && depth == 1) ++keysSeen;
    return true;
  };
  nlohmann::ordered_json document;
  try {
    document = nlohmann::ordered_json::parse(json, countKeys);
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error("text table \"" + code + "\": " + error.what());
  }
  if (!document.is_object()) throw std::runtime_error("text table \"" + code + "\": not a JSON object");
  // For {"ok": "A", "ok": "B"} keysSeen is 2 but the size is 1, so the table is refused.
  if (keysSeen != document.size()) throw std::runtime_error("text table \"" + code + "\": a key is listed twice");

  std::vector<TextTable::Entry> entries;
  entries.reserve(document.size());
  for (const auto& [key, value] : document.items()) {
    if (!value.is_string()) throw std::runtime_error("text table \"" + code + "\": \"" + key + "\" is not a text");
    entries.emplace_back(key, value.get<std::string>());
  }
  // code is moved only here, since the error messages above still need it.
  return TextTable(std::move(code), std::move(entries));
}

namespace {

std::vector<TextTable> loadEmbeddedTables() {
  std::vector<TextTable> tables;
  tables.reserve(detail::kEmbeddedTableCount);
  for (std::size_t i = 0; i < detail::kEmbeddedTableCount; ++i) {
    tables.push_back(parseTextTable(detail::kEmbeddedTables[i].code, detail::kEmbeddedTables[i].json));
  }
  return tables;
}

}  // namespace

std::span<const TextTable> textTables() {
  // A failed load throws out of the initialisation, so the next call tries again.
  static const std::vector<TextTable> tables = loadEmbeddedTables();
  return tables;
}

namespace {

const TextTable* findTable(std::span<const TextTable> tables, std::string_view languageCode) {
  for (const TextTable& table : tables) {
    if (table.code() == languageCode) return &table;
  }
  return nullptr;
}

}  // namespace

const TextTable* textTableFor(std::string_view languageCode) { return findTable(textTables(), languageCode); }

std::string lookupText(std::span<const TextTable> tables, std::string_view languageCode, std::string_view key) {
  // A code without a table goes straight to English. For "en" itself a missing key is searched
  // twice, with the same result.
  for (std::string_view code : {languageCode, std::string_view("en")}) {
    if (const TextTable* table = findTable(tables, code)) {
      if (const std::string* text = table->find(key)) return *text;
    }
  }
  return std::string(key);
}

}  // namespace selvane::app
