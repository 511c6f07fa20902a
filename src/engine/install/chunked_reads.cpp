#include "engine/install/chunked_reads.h"
#include "platform/utf8_path.h"

#include <system_error>
#include <utility>

namespace quill {
namespace {

// Two large files read at once keep the disk and the cores busy while a third would only
// add memory.
constexpr std::size_t readsAtOnce = 2;

}  // namespace

void ChunkedReads::add(const ManifestFile& file, std::string relative, bool hashed) {
  if (!group_) {
    group_.emplace();
    lane_ = group_->addLane(readsAtOnce);
  }
  Read& read = *reads_.emplace_back(std::make_unique<Read>(Read{&file, hashed, std::nullopt, std::nullopt}));
  group_->add(lane_, [this, &read, relative = std::move(relative), hashed](std::stop_token) {
    try {
      const UniqueFd copy = root_.openRegular(relative);
      if (!hashed) {
        read.index = chunkIndexOf(copy.get(), root_.path() / pathFromUtf8(relative));
        return;
      }
      DigestAndIndex both = digestAndChunkIndexOf(copy.get(), root_.path() / pathFromUtf8(relative), hashed_);
      // Planning never takes chunks from an intact copy: its index is not kept.
      if (both.digest != read.file->h) read.index = std::move(both.index);
      read.digest = std::move(both.digest);
    } catch (const std::system_error&) {
      // Unreadable: a hashed copy counts as changed, and planning finds no chunks in it.
    }
  });
}

std::vector<ChunkedReads::Read> ChunkedReads::finish() {
  if (group_) {
    group_->close(lane_);
    group_->wait();
  }
  std::vector<Read> done;
  done.reserve(reads_.size());
  for (auto& read : reads_) done.push_back(std::move(*read));
  return done;
}

}  // namespace quill
