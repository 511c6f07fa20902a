/*
 * Checks the writer's escaping, its punctuation and its streaming. Escaping is judged by an
 * independent parser, simdjson, and punctuation by exact text. Streaming is judged by sending the
 * same calls to a writer that collects everything and to one that passes pieces on.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include "formats/json_writer.h"

namespace quill {
namespace {

std::string readBack(const std::string& json) {
  simdjson::dom::parser parser;
  std::string_view text;
  EXPECT_EQ(parser.parse(simdjson::padded_string(json)).get(text), simdjson::SUCCESS) << json;
  // The view points into the parser's memory, so the text is copied before the parser goes away.
  return std::string(text);
}

TEST(JsonWriter, EveryAsciiCharacterAtEveryPositionOfABlock) {
  // Strings are scanned eight bytes at a time; put each character in every place of
  // a block and in the tail behind it.
  for (int c = 0; c < 0x80; ++c) {
    // Thirteen places make one full block, 0 to 7, and a tail of five, 8 to 12.
    for (std::size_t at = 0; at < 13; ++at) {
      std::string text(13, 'a');
      text[at] = static_cast<char>(c);
      JsonWriter out;
      out.string(text);
      const std::string json = out.take();
      ASSERT_EQ(readBack(json), text) << "character " << c << " at " << at << ": " << json;
    }
  }
}

TEST(JsonWriter, CommasAndColonsBetweenTokens) {
  JsonWriter out;
  out.beginObject();
  out.key("a");
  out.beginArray();
  out.integer(-1);
  out.boolean(true);
  out.beginObject();
  out.endObject();
  out.string("ü🎮");
  out.endArray();
  out.key("b");
  out.number(0.5);
  out.key("c");
  // A whole number written as a real keeps its ".0", so it reads back as a real.
  out.number(2.0);
  out.endObject();
  EXPECT_EQ(out.take(), R"({"a":[-1,true,{},"ü🎮"],"b":0.5,"c":2.0})");
}

TEST(JsonWriter, HandsTheSameTextOnInBoundedPieces) {
  const auto write = [](JsonWriter& out) {
    out.beginArray();
    for (int i = 0; i < 200; ++i) {
      out.beginObject();
      out.key("path");
      out.string("folder/file \"" + std::to_string(i) + "\"\n");
      out.key("n");
      out.integer(i);
      out.endObject();
    }
    out.endArray();
  };
  JsonWriter whole;
  write(whole);
  const std::string expected = whole.take();

  std::string received;
  std::size_t pieces = 0;
  JsonWriter streamed(
      [&](std::string_view piece) {
        EXPECT_LE(piece.size(), 64u);
        EXPECT_FALSE(piece.empty());
        received.append(piece);
        ++pieces;
      },
      64);
  write(streamed);
  // Before finish() the writer still holds the last, unfilled piece, so a caller that forgets
  // finish() loses the end of the text.
  EXPECT_LT(received.size(), expected.size()) << "nothing may be held back once it fills a piece";
  streamed.finish();
  EXPECT_EQ(received, expected);
  // With at most 64 bytes each, the pieces must outnumber the full multiples of 64.
  EXPECT_GT(pieces, expected.size() / 64);
}

}  // namespace
}  // namespace quill
