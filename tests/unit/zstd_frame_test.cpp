#include <gtest/gtest.h>
// For the frame header's reader: the test looks at the window a frame asks for.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>

#include "formats/zstd_frame.h"
#include "support/random_bytes.h"

namespace quill {
namespace {

using Fault = FrameDecoder::Fault;
using Bytes = std::vector<std::uint8_t>;

// Bytes that zstd shrinks well: lines of a small vocabulary.
Bytes wordy(std::size_t size) {
  static constexpr std::string_view words[] = {"quill ", "moor ", "launcher\n", "chunk ", "pack "};
  Bytes bytes;
  for (std::size_t i = 0; bytes.size() < size; ++i) {
    const std::string_view word = words[(i * 7 + i / 3) % 5];
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  bytes.resize(size);
  return bytes;
}

// A frame made by zstd directly, streamed without its size so that its window stays
// 2^`windowLog`: what another encoder could send.
Bytes frameWithWindow(const Bytes& bytes, int windowLog) {
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, windowLog);
  Bytes frame(ZSTD_compressBound(bytes.size()) + 64);
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  EXPECT_FALSE(ZSTD_isError(ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_continue)));
  ZSTD_inBuffer none{nullptr, 0, 0};
  EXPECT_EQ(ZSTD_compressStream2(context.get(), &out, &none, ZSTD_e_end), 0u);
  frame.resize(out.pos);
  ZSTD_frameHeader header{};
  EXPECT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  EXPECT_EQ(header.windowSize, std::uint64_t{1} << windowLog);
  return frame;
}

// A frame fed in pieces of `step` bytes: the fault and what came out.
std::pair<Fault, Bytes> decodeInSteps(const Bytes& frame, std::int64_t size, std::size_t step) {
  Bytes out;
  FrameDecoder decoder(size,
                       [&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  for (std::size_t at = 0; at < frame.size(); at += step) {
    decoder.feed(std::span(frame).subspan(at, std::min(step, frame.size() - at)));
  }
  return {decoder.finish(), out};
}

// A frame held whole, decoded into room of the piece's size: the fault and the bytes the
// decoder says it holds.
std::pair<Fault, Bytes> decodeWhole(const Bytes& frame, std::int64_t size, const Bytes& prefix = {}) {
  Bytes into(static_cast<std::size_t>(size));
  std::int64_t decoded = -1;
  const Fault fault = decodeFrameInto(frame, into, decoded, prefix);
  EXPECT_GE(decoded, 0);
  EXPECT_LE(decoded, size);
  into.resize(static_cast<std::size_t>(std::max<std::int64_t>(decoded, 0)));
  return {fault, into};
}

TEST(ZstdFrame, ARoundTripGivesTheBytesBackInAnyPieces) {
  for (const Bytes& bytes : {Bytes{}, Bytes{7}, wordy(300'000), testing::randomBytes(1 << 20, 5)}) {
    const Bytes frame = compressFrame(bytes, 3);
    // The frame says how large it is and carries no checksum of its own.
    EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), bytes.size());
    EXPECT_EQ(decodeFrame(frame, std::ssize(bytes)), bytes);
    EXPECT_EQ(decodeWhole(frame, std::ssize(bytes)), std::pair(Fault::none, bytes));
    for (const std::size_t step : {std::size_t{1}, std::size_t{4093}}) {
      if (step == 1 && bytes.size() > 1000) continue;  // byte by byte for the small ones only
      const auto [fault, out] = decodeInSteps(frame, std::ssize(bytes), step);
      EXPECT_EQ(fault, Fault::none) << bytes.size() << " in steps of " << step;
      EXPECT_EQ(out, bytes);
    }
  }
  EXPECT_LT(compressFrame(wordy(300'000), 3).size(), 300'000u / 8);
}

TEST(ZstdFrame, ADamagedOrUnboundedFrameIsRefused) {
  const Bytes bytes = wordy(100'000);
  const Bytes frame = compressFrame(bytes, 3);
  Bytes trailing = frame;
  trailing.push_back(0);
  Bytes twice = frame;
  twice.insert(twice.end(), frame.begin(), frame.end());
  const Bytes longer = compressFrame(wordy(120'000), 3);  // its window still fits 128 KiB
  struct Case {
    const char* name;
    Bytes frame;
    std::int64_t size;
    Fault fault;
  };
  const std::vector<Case> cases = {
      {"a window larger than the piece needs", frameWithWindow(bytes, 24), 100'000, Fault::notZstd},
      {"the same frame within its window", frameWithWindow(bytes, 17), 100'000, Fault::none},
      {"more bytes than the piece", longer, 100'000, Fault::tooLong},
      {"a piece larger than the frame holds", frame, 100'001, Fault::tooShort},
      {"the frame cut short", Bytes(frame.begin(), frame.end() - 3), 100'000, Fault::tooShort},
      {"a byte after the frame", trailing, 100'000, Fault::tooLong},
      {"a second frame after the first", twice, 100'000, Fault::tooLong},
      {"not zstd at all", testing::randomBytes(5000, 9), 100'000, Fault::notZstd},
      {"nothing", Bytes{}, 100'000, Fault::tooShort},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    for (const std::size_t step : {testCase.frame.size() + 1, std::size_t{997}}) {
      const auto [fault, out] = decodeInSteps(testCase.frame, testCase.size, step);
      EXPECT_EQ(fault, testCase.fault);
      // Never more than one byte past the piece is handed on.
      EXPECT_LE(std::ssize(out), testCase.size + 1);
    }
    EXPECT_EQ(decodeFrame(testCase.frame, testCase.size).has_value(), testCase.fault == Fault::none);
    // Held whole, the frame has the same fault, and what came of it is what a stream
    // hands on.
    const auto [streamed, out] = decodeInSteps(testCase.frame, testCase.size, testCase.frame.size() + 1);
    const auto [fault, into] = decodeWhole(testCase.frame, testCase.size);
    EXPECT_EQ(fault, testCase.fault);
    EXPECT_EQ(into, out);
  }
}

// Patches decode against their prefix held whole, and only against it.
TEST(ZstdFrame, APatchHeldWholeDecodesAgainstItsPrefixOnly) {
  const Bytes earlier = wordy(200'000);
  Bytes bytes = earlier;
  for (std::size_t at = 1000; at < bytes.size(); at += 20'000) bytes[at] = 'Q';
  const Bytes patch = compressFrame(bytes, 9, earlier);
  EXPECT_LT(patch.size(), 2000u);
  EXPECT_EQ(decodeWhole(patch, std::ssize(bytes), earlier), std::pair(Fault::none, bytes));
  // Twice on the same thread: the decoder it keeps forgets the prefix between frames.
  EXPECT_EQ(decodeWhole(patch, std::ssize(bytes), earlier), std::pair(Fault::none, bytes));
  const Bytes other = testing::randomBytes(earlier.size(), 3);
  const auto [fault, out] = decodeWhole(patch, std::ssize(bytes), other);
  EXPECT_TRUE(fault != Fault::none || out != bytes) << "decoded against another prefix";
  EXPECT_NE(decodeWhole(patch, std::ssize(bytes)).first, Fault::none) << "decoded without its prefix";
  const Bytes alone = compressFrame(bytes, 3);
  EXPECT_EQ(decodeWhole(alone, std::ssize(bytes)), std::pair(Fault::none, bytes)) << "after a patch";
}

// What a decoder of each frame holds is what its header asks for, within its piece's
// bound: the publisher's frames of large pieces ask for no more than frameWindowMost.
TEST(ZstdFrame, AFrameIsCountedByTheWindowItsHeaderAsksFor) {
  const Bytes large = wordy(3'000'000);
  const Bytes frame = compressFrame(large, 3);
  ZSTD_frameHeader header{};
  ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  EXPECT_EQ(header.windowSize, static_cast<std::uint64_t>(frameWindowMost));
  EXPECT_EQ(decodeFrame(frame, std::ssize(large)), large);
  const Bytes bytes = wordy(100'000);
  struct Case {
    const char* name;
    Bytes frame;
    std::int64_t size;
    std::int64_t window;
  };
  const std::vector<Case> cases = {
      {"a large piece's frame", frame, 3'000'000, frameWindowMost},
      {"a small piece's frame, by its content size", compressFrame(bytes, 3), 100'000, 100'000},
      {"an old publisher's frame of a large piece", frameWithWindow(large, 22), 3'000'000, std::int64_t{1} << 22},
      {"a window within the bound", frameWithWindow(bytes, 16), 100'000, std::int64_t{1} << 16},
      {"a window past the bound counts as the bound", frameWithWindow(bytes, 24), 100'000, std::int64_t{1} << 17},
      {"a header cut short", Bytes(frame.begin(), frame.begin() + 3), 3'000'000, std::int64_t{1} << 22},
      {"not zstd", testing::randomBytes(64, 3), 100'000, std::int64_t{1} << 17},
      {"nothing", Bytes{}, 100'000, std::int64_t{1} << 17},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(frameWindow(testCase.frame, testCase.size), testCase.window) << testCase.name;
  }
  // A frame whose window its piece allows still decodes, however it was written.
  EXPECT_EQ(decodeFrame(frameWithWindow(large, 22), std::ssize(large)), large);
}

TEST(ZstdFrame, AFaultStopsDecodingForGood) {
  const Bytes frame = compressFrame(wordy(10'000), 3);
  Bytes out;
  FrameDecoder decoder(10'000,
                       [&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  const Bytes junk = testing::randomBytes(64, 1);
  decoder.feed(junk);
  EXPECT_EQ(decoder.fault(), Fault::notZstd);
  decoder.feed(frame);  // the real frame after the fault changes nothing
  EXPECT_EQ(decoder.finish(), Fault::notZstd);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace quill
