#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quill {

// A compact JSON writer. The caller writes keys in the order it wants them; commas
// and colons are placed here.
class JsonWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);
  void string(std::string_view text);
  void integer(std::int64_t value);
  // Written so that reading it back gives the same double bit for bit; the value must be finite.
  void number(double value);
  void boolean(bool value);

  // Room for this many bytes in all, so a large document is not copied while it grows.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  std::string take() { return std::move(out_); }

 private:
  void separate();

  std::string out_;
  bool afterValue_ = false;
};

}  // namespace quill
