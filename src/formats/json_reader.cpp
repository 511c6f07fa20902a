/*
 * A pull parser for JSON: the caller asks what comes next with `peek`, then reads it, steps into
 * it or skips it. The text is either one whole view or comes from a source piece by piece through
 * one buffer, and tokens may be split across pieces at any byte. `open_` records the objects and
 * lists entered, so that `member` and `element` know whether a comma is due. Malformed text ends
 * in a FormatError through `fail`, while asking for a kind of value that is not there is the
 * caller's fault and ends in std::logic_error.
 */
#include "formats/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "formats/format_error.h"

namespace quill {
namespace {

// So many values may be open at once; entering one more fails.
constexpr std::size_t maxDepth = 1024;
// Longer numbers than this are no numbers a record holds.
constexpr std::size_t maxNumberLength = 512;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNumberChar(char c) { return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Multiplying this by a byte value repeats that value in all eight bytes.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highBits = 0x8080808080808080ULL;

// Whether any of eight bytes ends a plain run of a string: a quote, a backslash, a
// control character or a byte of a multibyte character (exact as a yes or no).
bool anyEndsRun(std::uint64_t bytes) {
  // The XOR below turns a wanted byte into zero, which this finds. A borrow may also mark the byte
  // above a real hit, so the result tells whether there is one, not where.
  const auto hasZeroByte = [](std::uint64_t v) { return (v - ones) & ~v & highBits; };
  const std::uint64_t belowSpace = (bytes - ones * 0x20) & ~bytes & highBits;
  return (belowSpace | (bytes & highBits) | hasZeroByte(bytes ^ (ones * '"')) | hasZeroByte(bytes ^ (ones * '\\'))) !=
         0;
}

// Expects a code point that is no surrogate and at most 0x10FFFF, as `readEscape` ensures. 0x20AC
// becomes the three bytes E2 82 AC.
void appendUtf8(std::string& into, unsigned code) {
  if (code < 0x80) {
    into.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    into.push_back(static_cast<char>(0xC0 | (code >> 6)));
    into.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    into.push_back(static_cast<char>(0xE0 | (code >> 12)));
    into.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    into.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    into.push_back(static_cast<char>(0xF0 | (code >> 18)));
    into.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    into.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    into.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Whether a well-formed number beyond a double's range is beyond it on the small side:
// the power of ten of its first significant digit, from its digits and its exponent
// (which saturates), is negative.
bool isTooSmallForADouble(std::string_view text) {
  std::size_t i = text[0] == '-' ? 1 : 0;
  // Digits before the point counted from the first significant one, or minus the zeros that follow
  // the point: 12.5 gives 2 and 0.05 gives -1. Being one off the true power changes nothing, since
  // only numbers far outside a double's range come here.
  std::int64_t magnitude = 0;
  bool significant = false;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    significant = significant || text[i] != '0';
    if (significant) ++magnitude;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && isDigit(text[i]); ++i) {
      if (significant) continue;
      if (text[i] != '0') {
        significant = true;
      } else {
        --magnitude;
      }
    }
  }
  std::int64_t exponent = 0;
  if (i < text.size()) {
    // Steps over the e. The number's form was checked before, so a sign or digit follows.
    const bool negative = text[++i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    // The cap keeps a long exponent from overflowing, and is still far more than the digits of a
    // number of permitted length can offset.
    for (; i < text.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent < 0;
}

}  // namespace

// Integers beyond 2^53 may be rounded.
double JsonReader::Number::asDouble() const {
  switch (kind) {
    case Kind::integer:
      return static_cast<double>(integer);
    case Kind::unsignedInteger:
      return static_cast<double>(unsignedInteger);
    case Kind::real:
      break;
  }
  return real;
}

JsonReader::JsonReader(std::string_view what, Source source, std::optional<std::uint64_t> size, std::size_t piece)
    : what_(what), source_(std::move(source)), size_(size), buffer_(piece) {}

// Reads the caller's text in place, so that text must outlive the reader. Being exhausted from the
// start, it never calls the empty source.
JsonReader::JsonReader(std::string_view what, std::string_view text)
    : what_(what),
      size_(text.size()),
      begin_(text.data()),
      at_(text.data()),
      end_(text.data() + text.size()),
      exhausted_(true) {}

// Overwrites the buffer, so pointers and views into the last piece are worthless afterwards;
// whatever is still needed must be copied first. A source that gives no bytes has ended and is not
// asked again.
bool JsonReader::refill() {
  if (exhausted_) return false;
  consumed_ += static_cast<std::uint64_t>(end_ - begin_);
  const std::size_t got = source_(buffer_);
  begin_ = at_ = buffer_.data();
  end_ = begin_ + got;
  exhausted_ = got == 0;
  return got > 0;
}

void JsonReader::fail(const std::string& problem) const {
  throw FormatError(what_ + " is not valid JSON: " + problem + " at byte " + std::to_string(offset()));
}

char JsonReader::nextChar() {
  if (!more()) fail("the text ends too soon");
  return *at_++;
}

void JsonReader::skipSpace() {
  // Compact texts have none between tokens.
  if (at_ != end_ && !isSpace(*at_)) return;
  while (more() && isSpace(*at_)) ++at_;
}

void JsonReader::expect(char c) {
  skipSpace();
  if (!more()) fail(std::string("the text ends where '") + c + "' should be");
  if (*at_ != c) fail(std::string("'") + c + "' expected");
  ++at_;
}

// Consumes only the space before the value and judges by its first character, so a misspelt word
// such as "trux" is found out when it is read.
JsonReader::Type JsonReader::peek() {
  skipSpace();
  if (!more()) fail("the text ends where a value should be");
  switch (*at_) {
    case '{':
      return Type::object;
    case '[':
      return Type::array;
    case '"':
      return Type::string;
    case 't':
    case 'f':
      return Type::boolean;
    case 'n':
      return Type::null;
    default:
      if (*at_ == '-' || isDigit(*at_)) return Type::number;
  }
  fail("a value expected");
}

void JsonReader::enterObject() {
  if (peek() != Type::object) throw std::logic_error("not an object");
  if (open_.size() == maxDepth) fail("nested too deeply");
  ++at_;
  // The flags say that this is an object, and that its first member is still to come.
  open_.push_back({true, true});
}

void JsonReader::enterArray() {
  if (peek() != Type::array) throw std::logic_error("not a list");
  if (open_.size() == maxDepth) fail("nested too deeply");
  ++at_;
  open_.push_back({false, true});
}

// Steps to the next member or element, or past the closing bracket, in which case it returns false
// and the value is no longer open. The caller must have read or skipped the previous value.
bool JsonReader::nextIn(bool object) {
  if (open_.empty() || open_.back().object != object) throw std::logic_error("not inside that kind of value");
  skipSpace();
  if (!more()) fail("the text ends inside a value");
  if (*at_ == (object ? '}' : ']')) {
    ++at_;
    open_.pop_back();
    return false;
  }
  if (open_.back().first) {
    open_.back().first = false;
  } else if (*at_ == ',') {
    // A closing bracket right after the comma is not accepted here: [1,] returns true and then
    // fails where the next value is read.
    ++at_;
  } else {
    fail(object ? "',' or '}' expected" : "',' or ']' expected");
  }
  return true;
}

// Leaves the reader in front of the member's value. `name` is overwritten, also when the member is
// then skipped.
bool JsonReader::member(std::string& name) {
  if (!nextIn(true)) return false;
  skipSpace();
  if (!more() || *at_ != '"') fail("a member name expected");
  readString(name);
  expect(':');
  return true;
}

bool JsonReader::element() { return nextIn(false); }

// The view is into `text_` and lasts until the next call of this method; names and skipped strings
// are read into other storage.
std::string_view JsonReader::string() {
  if (peek() != Type::string) throw std::logic_error("not a string");
  readString(text_);
  return text_;
}

// The caller has made sure that an opening quote is next.
void JsonReader::readString(std::string& into) {
  into.clear();
  ++at_;  // the opening quote
  for (;;) {
    // Runs of plain characters are copied in one go.
    const char* run = at_;
    while (end_ - at_ >= 8) {
      std::uint64_t block;
      // Copied because the text may lie at any alignment. Byte order does not matter to a yes or
      // no.
      std::memcpy(&block, at_, 8);
      if (anyEndsRun(block)) break;
      at_ += 8;
    }
    // Finds the exact end within the block that stopped the loop above, and handles the last few
    // bytes of a piece.
    while (at_ != end_) {
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) break;
      ++at_;
    }
    // Must come before `more`, which may replace the buffer that `run` points into.
    into.append(run, at_);
    if (!more()) fail("the text ends inside a string");
    const auto byte = static_cast<unsigned char>(*at_);
    if (byte == '"') {
      ++at_;
      return;
    }
    if (byte < 0x20) fail("a control character inside a string");
    if (byte == '\\') {
      ++at_;
      readEscape(into);
    } else if (byte >= 0x80) {
      ++at_;
      readMultibyte(byte, into);
    }
    // Else the run went on into the next piece.
  }
}

void JsonReader::readEscape(std::string& into) {
  const char c = nextChar();
  switch (c) {
    case '"':
    case '\\':
    case '/':
      into.push_back(c);
      return;
    case 'b':
      into.push_back('\b');
      return;
    case 'f':
      into.push_back('\f');
      return;
    case 'n':
      into.push_back('\n');
      return;
    case 'r':
      into.push_back('\r');
      return;
    case 't':
      into.push_back('\t');
      return;
    case 'u':
      break;
    default:
      fail("an unknown escape in a string");
  }
  unsigned code = readHex4();
  if (code >= 0xDC00 && code <= 0xDFFF) fail("a lone low surrogate in a string");
  if (code >= 0xD800 && code <= 0xDBFF) {
    // Evaluated left to right, so the two characters are taken in order and the second only if the
    // first fits.
    if (nextChar() != '\\' || nextChar() != 'u') fail("a high surrogate without its low one in a string");
    const unsigned low = readHex4();
    if (low < 0xDC00 || low > 0xDFFF) fail("a high surrogate without its low one in a string");
    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  appendUtf8(into, code);
}

// Takes exactly four digits of either case, so 00e9 gives 14 * 16 + 9 = 233.
unsigned JsonReader::readHex4() {
  unsigned code = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = nextChar();
    unsigned digit = 0;
    if (isDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      fail("a \\u escape without four hexadecimal digits");
    }
    code = code * 16 + digit;
  }
  return code;
}

void JsonReader::readMultibyte(unsigned char lead, std::string& into) {
  // The ranges of well-formed UTF-8 (Unicode, table 3-7): no overlong forms, no
  // surrogates, nothing beyond U+10FFFF.
  int followers = 0;
  // These bounds hold for the first following byte only. E0 must not be followed by less than A0,
  // which would be overlong, nor ED by more than 9F, which would be a surrogate.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    followers = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    followers = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    followers = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Reached by a stray following byte, by C0 and C1, and by F5 and above.
    fail("a string that is not valid UTF-8");
  }
  into.push_back(static_cast<char>(lead));
  for (int i = 0; i < followers; ++i) {
    const auto byte = static_cast<unsigned char>(nextChar());
    if (byte < low || byte > high) fail("a string that is not valid UTF-8");
    low = 0x80;
    high = 0xBF;
    into.push_back(static_cast<char>(byte));
  }
}

JsonReader::Number JsonReader::number() {
  if (peek() != Type::number) throw std::logic_error("not a number");
  // Read where it lies, unless it runs on into the next piece.
  const char* start = at_;
  while (at_ != end_ && isNumberChar(*at_)) ++at_;
  std::string_view text(start, static_cast<std::size_t>(at_ - start));
  // At the end of a piece the number may go on in the next, and refilling would destroy the part
  // already seen, so it is gathered in `scratch_`.
  if (at_ == end_ && !exhausted_) {
    scratch_.assign(text);
    while (more() && isNumberChar(*at_)) {
      if (scratch_.size() == maxNumberLength) fail("a number too long");
      scratch_.push_back(*at_++);
    }
    text = scratch_;
  }
  if (text.size() > maxNumberLength) fail("a number too long");
  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  std::size_t i = text[0] == '-' ? 1 : 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i - from;
  };
  const std::size_t intStart = i;
  // A lone minus has no digits and stops at the first test, before `text[intStart]` is read. 0
  // passes, 01 does not.
  if (digits() == 0 || (text[intStart] == '0' && i - intStart > 1)) fail("a malformed number");
  bool whole = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) fail("a malformed number");
    whole = false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) fail("a malformed number");
    whole = false;
  }
  // Characters that may occur in a number were gathered in any order, so 1-2 arrives as one text
  // and is refused here.
  if (i != text.size()) fail("a malformed number");

  Number result;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (whole) {
    // Tried from narrowest to widest: 9223372036854775808 is one too large for the signed type and
    // becomes unsigned, while an integer that fits neither becomes a double and may lose digits.
    if (std::from_chars(first, last, result.integer).ec == std::errc()) return result;
    if (text[0] != '-' && std::from_chars(first, last, result.unsignedInteger).ec == std::errc()) {
      result.kind = Number::Kind::unsignedInteger;
      return result;
    }
  }
  result.kind = Number::Kind::real;
  if (std::from_chars(first, last, result.real).ec != std::errc()) {
    // Too small to tell from zero reads as zero, as other readers have it; too large is refused.
    if (!isTooSmallForADouble(text)) fail("a number out of range");
    // The sign is kept, so -1e-400 reads as -0.0.
    result.real = text[0] == '-' ? -0.0 : 0.0;
  }
  return result;
}

// Does not look past the word: in [truex] the x fails at the next `element`.
void JsonReader::literal(std::string_view word) {
  for (const char c : word) {
    if (!more() || *at_ != c) fail("a value expected");
    ++at_;
  }
}

bool JsonReader::boolean() {
  if (peek() != Type::boolean) throw std::logic_error("not true or false");
  const bool value = *at_ == 't';
  literal(value ? "true" : "false");
  return value;
}

void JsonReader::null() {
  if (peek() != Type::null) throw std::logic_error("not null");
  literal("null");
}

// Walks nested values with `open_` instead of recursion, so depth costs no call stack. What is
// skipped is still checked in full, and only `scratch_` is overwritten.
void JsonReader::skip() {
  const std::size_t base = open_.size();
  for (;;) {
    switch (peek()) {
      case Type::object:
        enterObject();
        break;
      case Type::array:
        enterArray();
        break;
      case Type::string:
        readString(scratch_);
        break;
      case Type::number:
        number();
        break;
      case Type::boolean:
        boolean();
        break;
      case Type::null:
        null();
        break;
    }
    // Up to the next value still to read, or out of the value skipped.
    for (;;) {
      // Back at the starting depth the value is complete. A plain value gets here at once; for
      // [1,[2]] the inner list closes one level above `base`, and the loop goes on until the outer
      // one closes too.
      if (open_.size() == base) return;
      if (open_.back().object ? member(scratch_) : element()) break;
    }
  }
}

// To be called after the outermost value: the other methods stop at its end and would leave
// trailing text unnoticed.
void JsonReader::end() {
  skipSpace();
  if (more()) fail("more after the value");
}

}  // namespace quill
