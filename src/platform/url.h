#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill {

// An absolute http or https URL that ends in "/", the form every server base has.
// Server URLs are formed by appending path components to it.
class BaseUrl {
 public:
  // Appends "/" when missing; nothing when the text is not an absolute http(s) URL with a host.
  static std::optional<BaseUrl> parse(std::string_view text);

  const std::string& text() const { return text_; }
  // The base followed by a relative path such as "manifest.json" or "files/<digest>".
  std::string appending(std::string_view relativePath) const { return text_ + std::string(relativePath); }

  bool operator==(const BaseUrl&) const = default;

 private:
  explicit BaseUrl(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace quill
