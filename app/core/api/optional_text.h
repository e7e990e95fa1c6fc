#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace selvane::app {

// A text that may be absent, in one pointer: nothing at all when absent, and
// its length and characters in one heap block when present. A node record
// has many such members and most of a catalogue's nodes leave most of them
// unset; std::optional<std::string> spends 40 bytes on each of them either
// way, and a second block for a text longer than 15 characters.
//
// Reads like std::optional<std::string>, except that *text and text-> give a
// std::string_view (valid while the text is neither changed nor destroyed).
class OptionalText {
 public:
  OptionalText() = default;
  OptionalText(std::nullopt_t) {}                     // NOLINT: as std::optional
  OptionalText(std::string_view text) { assign(text); }  // NOLINT: a text is a present text
  OptionalText(const std::string& text) : OptionalText(std::string_view(text)) {}  // NOLINT
  OptionalText(const char* text) : OptionalText(std::string_view(text)) {}         // NOLINT
  OptionalText(const std::optional<std::string>& text) {                           // NOLINT
    if (text) assign(*text);
  }
  OptionalText(const OptionalText& other) {
    if (other) assign(*other);
  }
  OptionalText(OptionalText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  OptionalText& operator=(const OptionalText& other) {
    if (this != &other) {
      reset();
      if (other) assign(*other);
    }
    return *this;
  }
  OptionalText& operator=(OptionalText&& other) noexcept {
    if (this != &other) {
      reset();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~OptionalText() { reset(); }

  bool has_value() const { return block_ != nullptr; }
  explicit operator bool() const { return has_value(); }

  // The text; only when present.
  std::string_view operator*() const {
    std::size_t size = 0;
    std::memcpy(&size, block_, sizeof size);
    return std::string_view(block_ + sizeof size, size);
  }
  struct Arrow {
    std::string_view text;
    const std::string_view* operator->() const { return &text; }
  };
  Arrow operator->() const { return Arrow{**this}; }

  std::string value_or(std::string_view fallback) const { return std::string(has_value() ? **this : fallback); }
  operator std::optional<std::string>() const {  // NOLINT: reads as the optional text it stands for
    return has_value() ? std::optional<std::string>(std::string(**this)) : std::nullopt;
  }

  void reset() {
    delete[] block_;
    block_ = nullptr;
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const OptionalText& a, std::string_view b) { return a && *a == b; }
  friend bool operator==(const OptionalText& a, const std::string& b) { return a && *a == b; }
  friend bool operator==(const OptionalText& a, const char* b) { return a && *a == b; }
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a; }

 private:
  void assign(std::string_view text) {
    const std::size_t size = text.size();
    block_ = new char[sizeof size + size];
    std::memcpy(block_, &size, sizeof size);
    if (size > 0) std::memcpy(block_ + sizeof size, text.data(), size);
  }

  char* block_ = nullptr;
};

}  // namespace selvane::app
