#include "formats/zstd_frame.h"

// For the frame header's reader.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quill {
namespace {

// Decoded bytes handed on at a time.
constexpr std::size_t outputPiece = std::size_t{1} << 17;

// The window a frame of `size` bytes needs at most: the size rounded up to a power of
// two, within what zstd allows. A frame that asks for more (or declares a larger content
// size, which sets its window) is refused by the decoder.
int windowLogFor(std::int64_t size, ZSTD_bounds bounds) {
  const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 1));
  const int log = std::bit_width(std::bit_ceil(bytes)) - 1;
  return std::clamp(log, bounds.lowerBound, bounds.upperBound);
}

}  // namespace

std::vector<std::uint8_t> compressFrame(std::span<const std::uint8_t> bytes, int level,
                                        std::span<const std::uint8_t> prefix) {
  // One compressor a thread, reset for each frame: a fresh one would allocate and clear
  // its tables again for every piece of a build.
  thread_local const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!context) throw std::runtime_error("zstd: no memory for a compressor");
  ZSTD_CCtx_reset(context.get(), ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 1);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 0);
  // The window never exceeds what the decoder will allow for this size. A patch's
  // covers its prefix: reaching into it is the point.
  const auto covered = static_cast<std::int64_t>(bytes.size() + prefix.size());
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog,
                         windowLogFor(prefix.empty() ? std::min(covered, frameWindowMost) : covered,
                                      ZSTD_cParam_getBounds(ZSTD_c_windowLog)));
  if (!prefix.empty()) {
    // Long matches into the prefix are the point of a patch; at the fast levels zstd's
    // own match finder loses them among the many short ones of repetitive data.
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
    if (ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), prefix.data(), prefix.size()))) {
      throw std::runtime_error("zstd: the prefix is refused");
    }
  }
  // Room for the worst case, never cleared: only what is written is kept.
  const std::size_t bound = ZSTD_compressBound(bytes.size());
  const auto room = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
  const std::size_t written = ZSTD_compress2(context.get(), room.get(), bound, bytes.data(), bytes.size());
  if (ZSTD_isError(written)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(written));
  return std::vector<std::uint8_t>(room.get(), room.get() + written);
}

std::int64_t frameWindow(std::span<const std::uint8_t> encoded, std::int64_t size) {
  const std::int64_t most = std::int64_t{1} << windowLogFor(size, ZSTD_dParam_getBounds(ZSTD_d_windowLogMax));
  ZSTD_frameHeader header{};
  if (ZSTD_getFrameHeader(&header, encoded.data(), encoded.size()) != 0 || header.frameType != ZSTD_frame) return most;
  std::uint64_t window = header.windowSize;
  if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN)
    window = std::min<std::uint64_t>(window, header.frameContentSize);
  return static_cast<std::int64_t>(std::min(window, static_cast<std::uint64_t>(most)));
}

struct FrameDecoder::Context {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> stream{ZSTD_createDCtx(), ZSTD_freeDCtx};
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(outputPiece);
};

FrameDecoder::FrameDecoder(std::int64_t size, Output output, std::span<const std::uint8_t> prefix)
    : context_(std::make_unique<Context>()), size_(size), output_(std::move(output)) {
  if (!context_->stream) throw std::runtime_error("zstd: no memory for a decoder");
  ZSTD_DCtx_setParameter(context_->stream.get(), ZSTD_d_windowLogMax,
                         windowLogFor(size + static_cast<std::int64_t>(prefix.size()),
                                      ZSTD_dParam_getBounds(ZSTD_d_windowLogMax)));
  if (!prefix.empty() && ZSTD_isError(ZSTD_DCtx_refPrefix(context_->stream.get(), prefix.data(), prefix.size()))) {
    fault_ = Fault::notZstd;
  }
}

FrameDecoder::~FrameDecoder() = default;

void FrameDecoder::feed(std::span<const std::uint8_t> encoded) {
  if (fault_ != Fault::none || encoded.empty()) return;
  if (ended_) {
    fault_ = Fault::tooLong;
    return;
  }
  ZSTD_inBuffer in{encoded.data(), encoded.size(), 0};
  while (in.pos < in.size || !ended_) {
    ZSTD_outBuffer out{context_->out.data(), context_->out.size(), 0};
    const std::size_t left = ZSTD_decompressStream(context_->stream.get(), &out, &in);
    if (ZSTD_isError(left)) {
      fault_ = Fault::notZstd;
      return;
    }
    if (out.pos > 0) {
      decoded_ += static_cast<std::int64_t>(out.pos);
      if (decoded_ > size_) {
        fault_ = Fault::tooLong;
        return;
      }
      output_({context_->out.data(), out.pos});
    }
    if (left == 0) ended_ = true;
    if (ended_ && in.pos < in.size) {
      fault_ = Fault::tooLong;  // bytes after the frame
      return;
    }
    if (out.pos < out.size && in.pos == in.size) break;  // all input taken, nothing held back
  }
}

FrameDecoder::Fault FrameDecoder::finish() {
  if (fault_ == Fault::none && (!ended_ || decoded_ != size_)) fault_ = Fault::tooShort;
  return fault_;
}

namespace {

// Whether a frame can be decoded in one pass with the outcome a FrameDecoder would
// reach: one whole frame that declares exactly `size` bytes and a window the decoder
// allows, nothing after it.
bool soundFrame(std::span<const std::uint8_t> encoded, std::int64_t size, std::size_t prefix) {
  ZSTD_frameHeader header{};
  if (ZSTD_getFrameHeader(&header, encoded.data(), encoded.size()) != 0 || header.frameType != ZSTD_frame) return false;
  const int windowLog =
      windowLogFor(size + static_cast<std::int64_t>(prefix), ZSTD_dParam_getBounds(ZSTD_d_windowLogMax));
  return header.frameContentSize == static_cast<std::uint64_t>(size) &&
         header.windowSize <= (std::uint64_t{1} << windowLog) &&
         ZSTD_findFrameCompressedSize(encoded.data(), encoded.size()) == encoded.size();
}

// One pass into `into`; false when zstd finds the frame damaged.
bool decodeInOnePass(std::span<const std::uint8_t> encoded, std::span<std::uint8_t> into,
                     std::span<const std::uint8_t> prefix) {
  // One decoder a thread, reset for each frame: a fresh one would allocate its tables
  // again for every member of a pack.
  thread_local const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) throw std::runtime_error("zstd: no memory for a decoder");
  ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_and_parameters);
  if (!prefix.empty() && ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), prefix.data(), prefix.size()))) return false;
  const std::size_t written =
      ZSTD_decompressDCtx(context.get(), into.data(), into.size(), encoded.data(), encoded.size());
  return !ZSTD_isError(written) && written == into.size();
}

}  // namespace

FrameDecoder::Fault decodeFrameInto(std::span<const std::uint8_t> encoded, std::span<std::uint8_t> into,
                                    std::int64_t& decoded, std::span<const std::uint8_t> prefix) {
  const auto size = std::ssize(into);
  if (soundFrame(encoded, size, prefix.size()) && decodeInOnePass(encoded, into, prefix)) {
    decoded = size;
    return FrameDecoder::Fault::none;
  }
  decoded = 0;
  FrameDecoder decoder(
      size,
      [&](std::span<const std::uint8_t> piece) {
        std::copy(piece.begin(), piece.end(), into.begin() + decoded);
        decoded += std::ssize(piece);
      },
      prefix);
  decoder.feed(encoded);
  return decoder.finish();
}

std::optional<std::vector<std::uint8_t>> decodeFrame(std::span<const std::uint8_t> encoded, std::int64_t size,
                                                     std::span<const std::uint8_t> prefix) {
  std::vector<std::uint8_t> bytes;
  FrameDecoder decoder(
      size, [&](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); },
      prefix);
  decoder.feed(encoded);
  if (decoder.finish() != FrameDecoder::Fault::none) return std::nullopt;
  return bytes;
}

}  // namespace quill
