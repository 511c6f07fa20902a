// The chunker against the published known-answer vectors: the server cuts with the
// same rules, so every boundary and digest has to agree exactly.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>

#include "chunking/cdc.h"
#include "support/seed_stream.h"

namespace quill {
namespace {

using simdjson::dom::element;

// The buffer a case starts from: `size` copies of one byte when the spec has an integer `byte`,
// otherwise `size` bytes of the stream its `seed` yields. A missing or mistyped field makes
// value() throw, which fails the test.
std::vector<std::uint8_t> generate(element spec) {
  const std::size_t size = static_cast<std::size_t>(spec["size"].get_int64().value());
  std::int64_t byte = 0;
  if (spec["byte"].get(byte) == simdjson::SUCCESS)
    return std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(byte));
  return testing::seedStream(std::string(spec["seed"].get_string().value()), size);
}

// Changes the buffer in place, so each edit's `at` counts in the buffer as the edits before it
// left it. A delete at 10 of size 4 removes bytes 10 to 13 and moves the rest down; an insert
// moves the rest up; an overwrite keeps the length and needs `at + size` to lie within the buffer.
void applyEdit(std::vector<std::uint8_t>& buffer, element edit) {
  const std::string_view op = edit["op"].get_string().value();
  const auto at = static_cast<std::size_t>(edit["at"].get_int64().value());
  const auto size = static_cast<std::size_t>(edit["size"].get_int64().value());
  if (op == "delete") {
    buffer.erase(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                 buffer.begin() + static_cast<std::ptrdiff_t>(at + size));
    return;
  }
  const auto stream = testing::seedStream(std::string(edit["seed"].get_string().value()), size);
  if (op == "insert") {
    buffer.insert(buffer.begin() + static_cast<std::ptrdiff_t>(at), stream.begin(), stream.end());
  } else {
    // ASSERT_EQ needs a function returning void and leaves only this one: an unknown op is
    // recorded as a failure and the buffer stays unchanged.
    ASSERT_EQ(op, "overwrite");
    std::copy(stream.begin(), stream.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

TEST(CdcVectors, EveryCaseCutsAndHashesExactly) {
  const std::filesystem::path file = std::filesystem::path(QUILL_VECTORS_DIR) / "cdc.json";
  ASSERT_TRUE(std::filesystem::exists(file)) << "vectors not found at " << file;
  // The parser owns the parsed document, and the elements and string views below point into it, so
  // it has to outlive them.
  simdjson::dom::parser parser;
  const element root = parser.load(file.string()).value();
  const simdjson::dom::array allCases = root["cases"].get_array().value();

  int cases = 0;
  for (element testCase : allCases) {
    const std::string name(testCase["name"].get_string().value());
    SCOPED_TRACE(name);
    std::vector<std::uint8_t> buffer = generate(testCase["generate"]);
    simdjson::dom::array edits;
    // Edits are optional; without them the buffer is cut as generated.
    if (testCase["edits"].get(edits) == simdjson::SUCCESS) {
      for (element edit : edits) applyEdit(buffer, edit);
    }
    // Size and digest are compared before any cutting, so a wrongly built buffer shows up here and
    // not as a puzzling chunk mismatch.
    ASSERT_EQ(static_cast<std::int64_t>(buffer.size()), testCase["size"].get_int64().value());
    EXPECT_EQ(CDC::sha256(buffer), testCase["sha256"].get_string().value());

    const auto cut = CDC::chunks(buffer);
    const simdjson::dom::array expected = testCase["chunks"].get_array().value();
    // Has to be an ASSERT, since the loop below indexes `cut` by the expected chunks.
    ASSERT_EQ(cut.size(), expected.size());
    std::size_t i = 0;
    for (element chunk : expected) {
      // An expected chunk is an array of offset, length and SHA-256 digest, in that order.
      const simdjson::dom::array fields = chunk.get_array().value();
      EXPECT_EQ(cut[i].offset, fields.at(0).get_int64().value()) << "chunk " << i;
      EXPECT_EQ(cut[i].length, fields.at(1).get_int64().value()) << "chunk " << i;
      const auto bytes =
          std::span(buffer).subspan(static_cast<std::size_t>(cut[i].offset), static_cast<std::size_t>(cut[i].length));
      EXPECT_EQ(CDC::sha256(bytes), fields.at(2).get_string().value()) << "chunk " << i;
      ++i;
    }
    ++cases;
  }
  // An empty case list would otherwise pass without checking anything.
  EXPECT_GT(cases, 0);
}

}  // namespace
}  // namespace quill
