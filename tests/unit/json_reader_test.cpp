/*
 * Drives a JSON reader over texts mostly handed to it in small pieces, checking the values it
 * gives, the problems it names and the byte where one lies. walk asks for the next value's type,
 * makes the matching call and recurses into objects and arrays, so that one string records a whole
 * text; walkWhole adds the check that nothing follows. The reader only moves forward: an object or
 * array is read until member or element answers false, and a value that is not wanted is skipped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/format_error.h"
#include "formats/json_reader.h"

namespace quill {
namespace {

using ::testing::HasSubstr;
using Type = JsonReader::Type;

// A source that hands the text on `piece` bytes at a time, so that every token can be
// cut between two pieces.
JsonReader::Source inPieces(const std::string& text, std::size_t piece) {
  // text is held by reference and must outlive the reader; at is the lambda's own count of the
  // bytes already given.
  return [&text, piece, at = std::size_t{0}](std::span<char> into) mutable {
    // No more than the reader has room for or the text has left; once all is given n is 0, which
    // marks the end.
    const std::size_t n = std::min({piece, into.size(), text.size() - at});
    std::memcpy(into.data(), text.data() + at, n);
    at += n;
    return n;
  };
}

// Every value of the text written back in one canonical form, by walking it the way a
// decoder does.
std::string walk(JsonReader& in) {
  switch (in.peek()) {
    case Type::object: {
      std::string out = "{";
      in.enterObject();
      // Each level has a name of its own, so a nested object read by walk in the same expression
      // cannot overwrite the outer one.
      std::string name;
      while (in.member(name)) out += "<" + name + ">" + walk(in) + ",";
      return out + "}";
    }
    case Type::array: {
      std::string out = "[";
      in.enterArray();
      while (in.element()) out += walk(in) + ",";
      return out + "]";
    }
    case Type::string:
      return "<" + std::string(in.string()) + ">";
    case Type::number: {
      const JsonReader::Number number = in.number();
      // kind says which of the three fields holds the value, so only that one is read.
      switch (number.kind) {
        case JsonReader::Number::Kind::integer:
          return "i" + std::to_string(number.integer);
        case JsonReader::Number::Kind::unsignedInteger:
          return "u" + std::to_string(number.unsignedInteger);
        case JsonReader::Number::Kind::real:
          return "d" + std::to_string(number.real);
      }
      return "?";
    }
    case Type::boolean:
      return in.boolean() ? "T" : "F";
    case Type::null:
      in.null();
      return "N";
  }
  return "?";
}

std::string walkWhole(const std::string& text, std::size_t piece) {
  JsonReader in("the text", inPieces(text, piece), std::nullopt, 4);
  std::string out = walk(in);
  // walk stops after one value; without this call "{} {}" would pass.
  in.end();
  return out;
}

TEST(JsonReader, ReadsTheSameValuesWhereverThePiecesEnd) {
  const std::string text =
      " {\"a\" : [1, -2, 0, 3.5, -0.25e2, 1E3, 9223372036854775807, 9223372036854775808, -9223372036854775809,"
      " true, false, null, {}, [], [[]]],\n\t\"esc\\\"aped\": "
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u20AC\\ud83c\\udfae\","
      " \"utf-8\": \"é€🎮\", \"\": \"\"}\r\n";
  // The three long integers lie at the edges: 2^63 - 1 still fits a signed integer, 2^63 needs the
  // unsigned one, and -2^63 - 1 fits neither and becomes a double, rounded to -2^63.
  const std::string expected =
      "{<a>[i1,i-2,i0,d3.500000,d-25.000000,d1000.000000,i9223372036854775807,u9223372036854775808,"
      "d-9223372036854775808.000000,T,F,N,{},[],[[],],],<esc\"aped><\"\\/\b\f\n\r\té€🎮>,<utf-8><é€🎮>,<><>,}";
  // Pieces this small cut numbers, escapes, surrogate pairs and multi-byte characters, each size
  // at other places.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
    EXPECT_EQ(walkWhole(text, piece), expected) << "pieces of " << piece;
  }
  JsonReader inMemory("the text", text);
  EXPECT_EQ(walk(inMemory), expected);
  inMemory.end();
}

TEST(JsonReader, NumbersTooSmallForADoubleReadAsZero) {
  // The third has an exponent that a double can still hold as a subnormal; its leading zeros are
  // what take it below the least one.
  JsonReader in("the text", "[1e-400, -2.5e-999, 0.000000000000000000001e-310]");
  in.enterArray();
  for (const double expected : {0.0, -0.0, 0.0}) {
    ASSERT_TRUE(in.element());
    const JsonReader::Number number = in.number();
    EXPECT_EQ(number.kind, JsonReader::Number::Kind::real);
    EXPECT_EQ(number.real, expected);
    // 0.0 == -0.0 is true, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(number.real), std::signbit(expected));
  }
  EXPECT_FALSE(in.element());
}

TEST(JsonReader, SkipsAnyValueAndKeepsItsPlace) {
  // The strings "}" and "]" hold closing marks that skip must not take for the end of a value.
  const std::string text = R"({"skip":{"a":[1,{"b":"}"}],"c":"]"},"keep":[true,"x"],"last":[[{}],""]})";
  JsonReader in("the text", inPieces(text, 1), std::nullopt, 4);
  in.enterObject();
  std::string name;
  std::vector<std::string> names;
  while (in.member(name)) {
    names.push_back(name);
    if (name == "keep") {
      in.enterArray();
      ASSERT_TRUE(in.element());
      EXPECT_TRUE(in.boolean());
      ASSERT_TRUE(in.element());
      EXPECT_EQ(in.string(), "x");
      // Reading on until element answers false finishes the array, so that member can go on to the
      // object's next name.
      EXPECT_FALSE(in.element());
    } else {
      in.skip();
    }
  }
  in.end();
  EXPECT_THAT(names, ::testing::ElementsAre("skip", "keep", "last"));
}

TEST(JsonReader, RefusesWhatIsNotStrictJsonAndSaysWhere) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "ends where a value should be"},
      {"   ", "ends where a value should be"},
      {"{", "ends inside a value"},
      {"[1,]", "a value expected"},
      {"{\"a\":1,}", "a member name expected"},
      {"{\"a\" 1}", "':' expected"},
      {"[1 2]", "',' or ']' expected"},
      {"{\"a\":1 \"b\":2}", "',' or '}' expected"},
      {"{a:1}", "a member name expected"},
      {"[01]", "a malformed number"},
      {"[1.]", "a malformed number"},
      {"[.5]", "a value expected"},
      {"[-]", "a malformed number"},
      {"[1e]", "a malformed number"},
      {"[+1]", "a value expected"},
      {"[1e999]", "a number out of range"},
      {"[tru]", "a value expected"},
      {"[nul1]", "a value expected"},
      {"[\"a", "ends inside a string"},
      {"[\"a\tb\"]", "a control character"},
      {"[\"\\x\"]", "an unknown escape"},
      {"[\"\\u12G4\"]", "four hexadecimal digits"},
      {"[\"\\udc00\"]", "a lone low surrogate"},
      {"[\"\\ud83c\"]", "without its low one"},
      {"[\"\\ud83c\\u0041\"]", "without its low one"},
      {"[\"\xC0\x80\"]", "not valid UTF-8"},          // an overlong form
      {"[\"\xED\xA0\x80\"]", "not valid UTF-8"},      // a surrogate
      {"[\"\xF4\x90\x80\x80\"]", "not valid UTF-8"},  // beyond U+10FFFF
      {"[\"\xE2\x82\"]", "not valid UTF-8"},          // cut short
      {"[\"\xFF\"]", "not valid UTF-8"},
      {"{} {}", "more after the value"},
      {"[] x", "more after the value"},
      {"// note\n{}", "a value expected"},
      {std::string(1025, '[') + std::string(1025, ']'), "nested too deeply"},
  };
  for (const auto& [text, problem] : cases) {
    // One byte at a time, then with no limit but the reader's own room: the problem named must be
    // the same however the text is cut.
    for (const std::size_t piece : {std::size_t{1}, text.size() + 1}) {
      try {
        walkWhole(text, piece);
        ADD_FAILURE() << text << ": read";
      } catch (const FormatError& error) {
        EXPECT_THAT(error.what(), ::testing::StartsWith("the text is not valid JSON: ")) << text;
        EXPECT_THAT(error.what(), HasSubstr(problem)) << text;
      }
    }
  }
}

TEST(JsonReader, NamesTheByteWhereTheProblemIs) {
  // Counting from 0, the second of the two commas is byte 12, which opens the fifth piece of 3:
  // the place is counted over the whole text, not within a piece.
  const std::string text = "{\"a\": [1, 2,, 3]}";
  try {
    walkWhole(text, 3);
    ADD_FAILURE() << "read";
  } catch (const FormatError& error) {
    EXPECT_THAT(error.what(), HasSubstr("at byte 12"));
  }
}

}  // namespace
}  // namespace quill
