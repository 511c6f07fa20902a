#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quill {

// The largest window a frame without a prefix is written with, whatever its size: a
// launcher's decoder of it then holds at most this much, and zstd's fast levels find
// few matches farther back anyway.
inline constexpr std::int64_t frameWindowMost = std::int64_t{1} << 20;

// One zstd frame of `bytes` at `level`, its content size in its header and no checksum
// (every piece is checked by its SHA-256 anyway), its window the bytes' size rounded up
// to a power of two and at most frameWindowMost. With a `prefix`, the frame is a patch:
// it refers to the prefix's bytes and decodes only with the same prefix, and its window
// covers both. Throws std::runtime_error when zstd fails, which it does only without
// memory.
std::vector<std::uint8_t> compressFrame(std::span<const std::uint8_t> bytes, int level,
                                        std::span<const std::uint8_t> prefix = {});

// The bytes of window a FrameDecoder of a piece of `size` bytes holds for the frame that
// `encoded` starts: what the frame's header asks for (its content size when smaller), at
// most what the decoder allows for that size. A header it cannot read, or one asking for
// more (damage the decoder refuses), counts as that most. Never fails.
std::int64_t frameWindow(std::span<const std::uint8_t> encoded, std::int64_t size);

// Decodes one zstd frame that must hold exactly `size` bytes, fed in pieces as they
// arrive, and hands its output on as it is decoded; a patch with the `prefix` it was
// made against (which must outlive the decoder). Bounded: the frame may not ask for a
// window larger than `size` (plus the prefix) rounded up to a power of two (nor declare
// another content size), output stops at `size` + 1 bytes, and input after the frame's
// end is a fault.
// A fault stops decoding for good and is kept, never thrown: the owner judges the whole
// answer when it ends (a status first), and a decoder never ends a transfer by itself.
// What `output` throws (the disk) passes through. Memory: the window, at most the
// frame's size, and one output buffer. Threads: one thread at a time.
class FrameDecoder {
 public:
  enum class Fault { none, notZstd, tooLong, tooShort };
  using Output = std::function<void(std::span<const std::uint8_t>)>;

  FrameDecoder(std::int64_t size, Output output, std::span<const std::uint8_t> prefix = {});
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  void feed(std::span<const std::uint8_t> encoded);
  // The frame is over: whether it ended whole, with exactly `size` bytes.
  Fault finish();
  Fault fault() const { return fault_; }
  std::int64_t decoded() const { return decoded_; }

 private:
  struct Context;

  std::unique_ptr<Context> context_;
  const std::int64_t size_;
  Output output_;
  Fault fault_ = Fault::none;
  bool ended_ = false;  // the frame's last block is decoded and handed on
  std::int64_t decoded_ = 0;
};

// Decodes a whole frame held in memory into `into`, whose size is the piece's, by the
// same rules and with the same fault as a FrameDecoder fed the same bytes; `decoded`
// says how many of the bytes a FrameDecoder would have handed on it holds (all of them
// when there is no fault). A sound frame decodes in one pass straight into `into`, with
// a decoder kept by the thread for the next frame: no window, nothing cleared; any
// other is decoded again as a stream to find its fault. Threads: any, at once.
FrameDecoder::Fault decodeFrameInto(std::span<const std::uint8_t> encoded, std::span<std::uint8_t> into,
                                    std::int64_t& decoded, std::span<const std::uint8_t> prefix = {});

// Decodes a whole frame held in memory by the same rules; nothing when it is damaged.
std::optional<std::vector<std::uint8_t>> decodeFrame(std::span<const std::uint8_t> encoded, std::int64_t size,
                                                     std::span<const std::uint8_t> prefix = {});

}  // namespace quill
