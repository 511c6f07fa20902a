/*
 * Files wait under their index until every file before them is in; the thread that fills the gap
 * moves them into the open pack under the mutex. Packs closed on the way leave in a local list and
 * are hashed, compressed and stored after unlocking. What a pack holds thus depends on file order,
 * not on thread timing.
 */
#include "publish/pack_builder.h"

#include <algorithm>
#include <iterator>

#include "crypto/sha256.h"

namespace quill {

PackBuilder::PackBuilder(const Settings& settings, std::size_t files, ObjectStore& store, CompressedCopies* copies)
    : settings_(settings), store_(store), copies_(copies), handedIn_(files) {}

void PackBuilder::add(std::size_t index, const Digest& digest, std::span<const std::uint8_t> bytes) {
  std::vector<Open> closed;
  {
    const std::lock_guard lock(mutex_);
    // Copied, because the file may wait long after the caller's buffer is gone.
    waiting_.emplace(index, std::pair(digest, std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    handedIn_[index] = true;
    advance(closed);
  }
  for (Open& pack : closed) store(std::move(pack));
}

void PackBuilder::pass(std::size_t index) {
  std::vector<Open> closed;
  {
    const std::lock_guard lock(mutex_);
    handedIn_[index] = true;
    advance(closed);
  }
  for (Open& pack : closed) store(std::move(pack));
}

// Places every file from the first not yet placed up to the first not yet handed in.
void PackBuilder::advance(std::vector<Open>& closed) {
  for (; next_ < handedIn_.size() && handedIn_[next_]; ++next_) {
    const auto file = waiting_.find(next_);
    if (file == waiting_.end()) continue;  // passed
    const std::vector<std::uint8_t>& bytes = file->second.second;
    // Checked before the file goes in, so the file that would overflow the pack starts the next
    // one.
    if (std::ssize(open_.bytes) + std::ssize(bytes) > largestCarriedPiece) closed.push_back(std::exchange(open_, {}));
    const auto index = static_cast<std::int64_t>(next_);
    // Files 3, 4 and 6 become the runs {3, 2} and {6, 1}.
    if (!open_.runs.empty() && open_.runs.back().first + open_.runs.back().count == index) {
      ++open_.runs.back().count;
    } else {
      open_.runs.push_back({index, 1});
    }
    open_.bytes.insert(open_.bytes.end(), bytes.begin(), bytes.end());
    open_.last = file->second.first;
    waiting_.erase(file);
    if (std::ssize(open_.bytes) >= settings_.target) closed.push_back(std::exchange(open_, {}));
  }
}

void PackBuilder::store(Open pack) {
  // Happens when finish finds nothing left open.
  if (pack.runs.empty()) return;
  const bool alone = pack.runs.size() == 1 && pack.runs.front().count == 1;
  if (alone) {
    if (copies_) copies_->offer(pack.last, pack.bytes);
    return;
  }
  const std::optional<std::vector<std::uint8_t>> frame = settings_.level ? smallerFrame(pack.bytes, *settings_.level)
                                                                         : std::nullopt;
  // The digest is taken over the stored form, compressed or not.
  const std::span<const std::uint8_t> object = frame ? std::span<const std::uint8_t>(*frame) : pack.bytes;
  const Digest name(Sha256::of(object));
  store_.put(name, object);
  std::int64_t files = 0;
  for (const FileRun& run : pack.runs) files += run.count;
  const std::lock_guard lock(mutex_);
  made_.packs.push_back({name, std::ssize(object), frame.has_value(), std::move(pack.runs)});
  made_.files += files;
  made_.saved += std::ssize(pack.bytes) - std::ssize(object);
}

PackBuilder::Made PackBuilder::finish() {
  Open last;
  {
    const std::lock_guard lock(mutex_);
    last = std::exchange(open_, {});
  }
  store(std::move(last));
  const std::lock_guard lock(mutex_);
  // Threads finish storing in any order, so sorting makes the result repeatable. Each pack here
  // has a run, so front() is valid.
  std::sort(made_.packs.begin(), made_.packs.end(),
            [](const Pack& a, const Pack& b) { return a.files.front().first < b.files.front().first; });
  return std::exchange(made_, {});
}

}  // namespace quill
