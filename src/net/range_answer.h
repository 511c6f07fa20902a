#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quill {

// The bytes an answer to a range request says its body holds: from `first` to `last`,
// both included, of an object of `complete` bytes ("Content-Range: bytes 100-999/1000").
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t complete = 0;

  bool operator==(const ContentRange&) const = default;
};

// Nothing when `text` is not such a range: another unit than bytes, an unknown complete
// length ("*"), an unsatisfied range ("bytes */1000"), numbers out of order or past
// the complete length, or anything around them. Never throws.
std::optional<ContentRange> parseContentRange(std::string_view text);

// Whether `tag` is a strong entity tag ("ETag") as HTTP writes one: quotes around visible
// characters, no "W/" before them. Only such a tag is fit to name in an If-Range, which
// also keeps an answer from putting anything else into a request.
bool isStrongEntityTag(std::string_view tag);

}  // namespace quill
