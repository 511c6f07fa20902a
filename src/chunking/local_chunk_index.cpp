#include "chunking/local_chunk_index.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "chunking/sha256.h"
#include "platform/mapped_file.h"

namespace quill {
namespace {

// Files smaller than this are cut and hashed on the calling thread alone: a helper
// thread would cost more than it saves.
constexpr std::int64_t parallelFrom = 4 * CDC::maxSize;

// Chunks found by the cut, handed to whichever thread hashes them next.
class CutQueue {
 public:
  explicit CutQueue(std::size_t capacity) { spans_.reserve(capacity); }

  // Never allocates: the capacity covers the largest possible number of chunks.
  void publish(ChunkSpan span) {
    {
      std::lock_guard lock(mutex_);
      spans_.push_back(span);
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // The next chunk to hash and its position, or false once everything is taken.
  bool take(std::size_t& index, ChunkSpan& span) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return next_ < spans_.size() || closed_; });
    if (next_ >= spans_.size()) return false;
    index = next_++;
    span = spans_[index];
    return true;
  }
  std::vector<ChunkSpan>& spans() { return spans_; }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<ChunkSpan> spans_;
  std::size_t next_ = 0;
  bool closed_ = false;
};

}  // namespace

ChunkIndex chunkIndexOf(std::span<const std::uint8_t> bytes) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  const auto capacity = static_cast<std::size_t>(size / (CDC::minSize + 1) + 1);
  CutQueue queue(capacity);
  std::vector<Sha256Digest> digests(capacity);

  auto hashQueued = [&] {
    std::size_t index = 0;
    ChunkSpan span;
    while (queue.take(index, span)) {
      digests[index] = Sha256::of(bytes.subspan(static_cast<std::size_t>(span.offset),
                                                static_cast<std::size_t>(span.length)));
    }
  };
  {
    // Hashing is the slower half, so a helper hashes while this thread still cuts,
    // and this thread joins in once the cut is done.
    std::jthread helper;
    if (size >= parallelFrom) helper = std::jthread(hashQueued);
    for (std::int64_t start = 0; start < size;) {
      const std::int64_t end = CDC::cutEnd(bytes, start);
      queue.publish({start, end - start});
      start = end;
    }
    queue.close();
    hashQueued();
  }

  const std::vector<ChunkSpan>& spans = queue.spans();
  ChunkIndex index;
  index.reserve(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) index.try_emplace(CDC::hex(digests[i]), spans[i]);
  return index;
}

ChunkIndex localChunkIndex(const std::filesystem::path& path) {
  try {
    const MappedFile file(path);
    return chunkIndexOf(file.bytes());
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace quill
