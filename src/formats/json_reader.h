#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// Reads one JSON text value by value, the way a decoder walks its records, from bytes
// that may arrive in pieces: only one piece and the string being read are held, so a
// text of any size (installed.json of a game of many files) is read in bounded memory.
//
// Promises: strict JSON (RFC 8259): no comments, no trailing commas, strings of valid
// UTF-8 with their escapes checked and no raw control characters, nesting at most
// 1,024 deep, and nothing but white space after the value (`end`).
// Errors: FormatError "<what> is not valid JSON: <problem> at byte <offset>", thrown where
// the problem is met, so a decoder may have refused an earlier value first. What the
// source throws passes through. Asking for a value of another type than `peek` says is
// a fault of the caller (std::logic_error).
// Threads: one reader on one thread.
class JsonReader {
 public:
  // Fills the front of `into` with the next bytes and says how many; 0 at the end.
  using Source = std::function<std::size_t(std::span<char> into)>;
  enum class Type { object, array, string, number, boolean, null };
  // A number as it was written: a whole number within 64 bits (signed, else unsigned),
  // else a double.
  struct Number {
    enum class Kind { integer, unsignedInteger, real };
    Kind kind = Kind::integer;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double real = 0;

    double asDouble() const;
  };

  // `size`, when known, is the whole text's (see sizeHint).
  JsonReader(std::string_view what, Source source, std::optional<std::uint64_t> size = std::nullopt,
             std::size_t piece = std::size_t{1} << 16);
  // A text already in memory, read where it lies.
  JsonReader(std::string_view what, std::string_view text);

  // The size of the whole text where it is known: a decoder may reserve room for what a
  // text of that size can hold at most.
  std::optional<std::uint64_t> sizeHint() const { return size_; }

  // The type of the next value, which is not read yet.
  Type peek();
  // Reads '{'; then `member` gives each member's name in turn (and reads its ':') until it
  // reads the '}' and says false. Each member's value must be read or skipped before the next.
  void enterObject();
  bool member(std::string& name);
  // Reads '['; then `element` says whether another element follows, reading the ']' when not.
  void enterArray();
  bool element();
  // The next string, unescaped; valid until the next read.
  std::string_view string();
  Number number();
  bool boolean();
  void null();
  // The next value whatever it holds.
  void skip();
  // Only white space follows the value read.
  void end();
  // Bytes of the text read so far: where the next value (or white space) begins.
  std::uint64_t offset() const { return consumed_ + static_cast<std::uint64_t>(at_ - begin_); }

 private:
  struct Open {
    bool object;
    bool first;
  };

  bool refill();
  bool more() { return at_ != end_ || refill(); }
  char nextChar();
  void skipSpace();
  void expect(char c);
  void literal(std::string_view word);
  void readString(std::string& into);
  void readEscape(std::string& into);
  void readMultibyte(unsigned char lead, std::string& into);
  unsigned readHex4();
  bool nextIn(bool object);
  [[noreturn]] void fail(const std::string& problem) const;

  std::string what_;
  Source source_;
  std::optional<std::uint64_t> size_;
  std::vector<char> buffer_;
  const char* begin_ = nullptr;  // of the piece held
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  std::uint64_t consumed_ = 0;  // bytes before the piece held
  bool exhausted_ = false;
  std::vector<Open> open_;
  std::string text_;  // the last string read
  std::string scratch_;
};

}  // namespace quill
