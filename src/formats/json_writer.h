#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace quill {

// A compact JSON writer. The caller writes keys in the order it wants them; commas
// and colons are placed here. The text is kept whole (take) or handed on in pieces as it
// grows, so that a large document need never be held at once.
class JsonWriter {
 public:
  using Sink = std::function<void(std::string_view)>;

  JsonWriter() = default;
  // Hands the text to `sink` in pieces of about `piece` bytes; finish() hands the rest.
  // What `sink` throws goes to the caller of the write that filled the piece.
  explicit JsonWriter(Sink sink, std::size_t piece = std::size_t{1} << 16);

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
  void reserve(std::size_t bytes);
  std::string take();
  void finish();

 private:
  void separate();
  void makeRoom(std::size_t n);
  void quoted(std::string_view text);
  // Writable space for n more bytes. The buffer is kept larger than what is written,
  // so most writes are a bounds check and a copy.
  char* room(std::size_t n) {
    if (used_ + n > out_.size()) makeRoom(n);
    char* at = out_.data() + used_;
    used_ += n;
    return at;
  }
  void put(char c) { *room(1) = c; }
  void put(std::string_view text) { std::memcpy(room(text.size()), text.data(), text.size()); }

  Sink sink_;
  std::string out_;
  std::size_t used_ = 0;
  bool afterValue_ = false;
};

}  // namespace quill
