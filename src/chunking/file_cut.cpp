#include "chunking/file_cut.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/private_memory.h"

namespace quill {
namespace {

// Files smaller than this are cut and hashed on the calling thread alone: a helper
// thread would cost more than it saves.
constexpr std::int64_t parallelFrom = 2 * CDC::maxSize;

// Files are read through windows of this size, so that memory does not grow with them.
// Twice the most a chunk spans cuts as fast as larger windows do, and lets two files be
// read at once in the memory one took with windows twice as large.
constexpr std::int64_t windowSize = 2 * CDC::maxSize;

static_assert(parallelFrom <= windowSize, "a file cut on one thread fits in one window");

// Chunks found by the cut, handed to whichever thread hashes them next, with their
// digests in the order of the cut; and, when the caller reads the bytes, handed to that
// reader one after another in the order of the cut, so that the whole file's digest is
// taken beside the cut and the chunks' hashing rather than before them. A chunk keeps
// what holds its bytes (a window of the file) until it is hashed and read.
class CutQueue {
 public:
  // `readBytes`: the reader, when there is one.
  CutQueue(std::size_t capacity, const ChunkSink& sink, const ReadBytes* readBytes = nullptr)
      : sink_(sink), readBytes_(readBytes) {
    spans_.reserve(capacity);
    pieces_.reserve(capacity);
    digests_.resize(capacity);
  }

  // Never allocates: the capacity covers the largest possible number of chunks.
  void publish(ChunkSpan span, std::span<const std::uint8_t> bytes, std::shared_ptr<const void> holder) {
    {
      std::lock_guard lock(mutex_);
      spans_.push_back(span);
      std::shared_ptr<const void> heldForReading = readBytes_ ? holder : nullptr;
      pieces_.push_back({bytes, std::move(holder), std::move(heldForReading)});
    }
    ready_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // Hashes chunks until the cut is done and none is left.
  void hash() {
    for (;;) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return next_ < pieces_.size() || closed_; });
      if (next_ >= pieces_.size()) return;
      hashNext(lock);
    }
  }
  // Hashes the next chunk if one is waiting; false if none is.
  bool hashOne() {
    std::unique_lock lock(mutex_);
    if (next_ >= pieces_.size()) return false;
    hashNext(lock);
    return true;
  }
  // Hands every chunk's bytes to the reader, in order, until the cut is done; on one
  // thread only, and never throws. After the reader's first failure the rest is only
  // let go.
  void read() {
    for (std::size_t index = 0;; ++index) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return index < pieces_.size() || closed_; });
      if (index >= pieces_.size()) return;
      const std::span<const std::uint8_t> bytes = pieces_[index].bytes;
      const std::shared_ptr<const void> holder = std::move(pieces_[index].heldForReading);
      lock.unlock();
      if (readFailure_) continue;
      try {
        (*readBytes_)(bytes);
      } catch (...) {
        readFailure_ = std::current_exception();
      }
    }
  }
  // The chunks in the order of the cut; call once every chunk is hashed and read.
  // Throws what the sink threw first, else what the reader threw.
  std::vector<CutChunk> result() const {
    if (failure_) std::rethrow_exception(failure_);
    if (readFailure_) std::rethrow_exception(readFailure_);
    std::vector<CutChunk> chunks;
    chunks.reserve(spans_.size());
    for (std::size_t i = 0; i < spans_.size(); ++i) chunks.push_back({spans_[i], digests_[i]});
    return chunks;
  }

 private:
  // Never throws: it runs on the helper thread too. After the sink's first failure
  // the rest is only hashed, so that every window is given back.
  void hashNext(std::unique_lock<std::mutex>& lock) {
    const std::size_t index = next_++;
    const std::span<const std::uint8_t> bytes = pieces_[index].bytes;
    const std::shared_ptr<const void> holder = std::move(pieces_[index].heldForHashing);
    const bool failed = failure_ != nullptr;
    lock.unlock();
    digests_[index] = Sha256::of(bytes);
    if (!sink_ || failed) return;
    try {
      sink_({spans_[index], digests_[index]}, bytes);
    } catch (...) {
      std::lock_guard relock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  struct Piece {
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const void> heldForHashing;
    std::shared_ptr<const void> heldForReading;
  };
  const ChunkSink& sink_;
  const ReadBytes* const readBytes_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::exception_ptr failure_;
  std::exception_ptr readFailure_;  // the reader's thread alone, until it has ended
  std::vector<ChunkSpan> spans_;
  std::vector<Piece> pieces_;
  std::vector<Sha256Digest> digests_;
  std::size_t next_ = 0;
  bool closed_ = false;
};

// A window's bytes in memory of its own: read, not mapped, so that a file cut short
// meanwhile is a read error rather than a crash, and backed by huge pages where the
// system gives them, which the byte-by-byte cut walks much faster.
class WindowBuffer {
 public:
  explicit WindowBuffer(std::size_t size) : memory_(size, PrivateMemory::Pages::hugeWherePossible) {}

  std::span<std::uint8_t> bytes() const { return memory_.bytes(); }

 private:
  PrivateMemory memory_;
};

// Two window buffers, used in turn: one is filled and cut while the chunks of the other
// are still being hashed.
class WindowBuffers {
 public:
  explicit WindowBuffers(std::size_t size) {
    for (auto& buffer : buffers_) {
      buffer = std::make_unique<WindowBuffer>(size);
      free_.push_back(buffer.get());
    }
  }

  // While neither is free, the caller hashes queued chunks until one is let go.
  std::shared_ptr<WindowBuffer> take(CutQueue& queue) {
    for (;;) {
      std::unique_lock lock(mutex_);
      if (!free_.empty()) {
        WindowBuffer* buffer = free_.back();
        free_.pop_back();
        lock.unlock();  // a failed allocation below gives the buffer back
        return {buffer, [this](WindowBuffer* done) { giveBack(done); }};
      }
      lock.unlock();
      if (queue.hashOne()) continue;
      lock.lock();
      released_.wait(lock, [&] { return !free_.empty(); });
    }
  }

 private:
  void giveBack(WindowBuffer* buffer) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(buffer);
    }
    released_.notify_all();
  }

  std::array<std::unique_ptr<WindowBuffer>, 2> buffers_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<WindowBuffer*> free_;
};

// Cuts `bytes`, which start at `base` in their file, into chunks from their start for
// as long as a chunk starts before `cutBefore`, and queues them with what holds their
// bytes; returns where the next chunk starts, relative to `bytes`.
std::int64_t cutInto(CutQueue& queue, std::span<const std::uint8_t> bytes, std::int64_t base, std::int64_t cutBefore,
                     const std::shared_ptr<const void>& holder) {
  std::int64_t at = 0;
  while (at < cutBefore) {
    const std::int64_t end = CDC::cutEnd(bytes, at);
    queue.publish({base + at, end - at},
                  bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at)), holder);
    at = end;
  }
  return at;
}

std::size_t mostChunksIn(std::int64_t size) { return static_cast<std::size_t>(size / (CDC::minSize + 1) + 1); }

}  // namespace

std::vector<CutChunk> cutBytes(std::span<const std::uint8_t> bytes, const ChunkSink& sink) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  CutQueue queue(mostChunksIn(size), sink);
  {
    // Hashing is the slower half, so a helper hashes while this thread still cuts,
    // and this thread joins in once the cut is done.
    std::jthread helper;
    if (size >= parallelFrom) helper = std::jthread([&] { queue.hash(); });
    cutInto(queue, bytes, 0, size, nullptr);
    queue.close();
    queue.hash();
  }
  return queue.result();
}

std::vector<CutChunk> cutFile(int fd, const std::filesystem::path& name, const ChunkSink& sink,
                              const ReadBytes& readBytes) {
  const std::int64_t size = statusOfOpen(fd, name).size;
  if (size == 0) return {};
  // Before the queue: chunks left in it give their windows back while the buffers stand.
  WindowBuffers windows(static_cast<std::size_t>(std::min(size, windowSize)));
  CutQueue queue(mostChunksIn(size), sink, readBytes ? &readBytes : nullptr);
  const bool parallel = size >= parallelFrom;
  {
    // One helper hashes from the first chunk to the last while this thread reads and
    // cuts window after window; the next window is cut while the last one's chunks are
    // hashed. The caller's reader of the bytes has a thread of its own.
    std::jthread helper;
    if (parallel) helper = std::jthread([&] { queue.hash(); });
    std::jthread reader;
    if (parallel && readBytes) reader = std::jthread([&] { queue.read(); });
    try {
      for (std::int64_t start = 0; start < size;) {
        const std::shared_ptr<WindowBuffer> window = windows.take(queue);
        const auto length = std::min(size - start, windowSize);
        const std::span<std::uint8_t> bytes = window->bytes().first(static_cast<std::size_t>(length));
        readAt(fd, start, bytes, name);
        // The disk reads the next window while this one is cut and hashed.
        startReadAhead(fd, start + length, windowSize);
        // A chunk is cut here as in the whole file only when the window holds the most
        // it can span after its start, or the file's end.
        start += cutInto(queue, bytes, start, start + length >= size ? length : length - CDC::maxSize, window);
      }
    } catch (...) {
      queue.close();
      throw;
    }
    queue.close();
    queue.hash();
  }
  // A file cut on this thread alone lies in one window, read here once it is cut.
  if (!parallel && readBytes) queue.read();
  return queue.result();
}

}  // namespace quill
