/*
 * Gathers the patches and changed small files that many threads hand in and lays them end to end
 * into packs, one series for each earlier build. Members wait by file number until fileDone has
 * been called for that file and those before it; advance then places them, which makes the layout
 * follow file order and not thread timing. Packs that fill up are taken out under the lock but
 * compressed and stored outside it. finish closes what is left and returns the packs in order.
 */
#include "publish/change_packs.h"

#include <algorithm>
#include <tuple>

#include "crypto/sha256.h"
#include "formats/zstd_frame.h"

namespace quill {

// The member's own offset is left for advance to set, since its place in the pack is not known
// yet.
ChangePacks::Waiting ChangePacks::waitingMember(std::int64_t offset, std::size_t build, const Digest& piece,
                                                std::optional<std::int64_t> patch,
                                                const std::vector<std::uint8_t>& bytes) {
  Waiting waiting;
  waiting.offset = offset;
  waiting.build = build;
  waiting.member.piece = piece;
  waiting.member.s = std::ssize(bytes);
  waiting.member.patch = patch;
  waiting.bytes = bytes;
  return waiting;
}

ChangePacks::ChangePacks(const Settings& settings, std::size_t builds, std::size_t files, ObjectStore& store)
    : settings_(settings), store_(store), done_(files), open_(builds) {
  for (std::size_t b = 0; b < builds; ++b) open_[b].build = b;
}

void ChangePacks::patched(std::size_t file, std::int64_t offset, const Digest& piece,
                          const std::vector<PatchMaker::Kept>& kept) {
  // A patch that serves several builds is copied into the packs of each: two patches, one for
  // builds 0 and 2 and one for build 1, make three members.
  std::vector<Waiting> members;
  for (const PatchMaker::Kept& patch : kept) {
    for (const std::size_t build : patch.builds) {
      members.push_back(waitingMember(offset, build, piece, patch.place, patch.frame));
    }
  }
  if (!members.empty()) add(file, std::move(members));
}

void ChangePacks::changedSmallFile(std::size_t file, const Digest& piece, std::span<const std::uint8_t> bytes,
                                   const std::vector<std::size_t>& lacking, const std::vector<PatchMaker::Kept>& kept) {
  if (lacking.empty()) return;
  {
    const std::lock_guard lock(mutex_);
    if (!offered_.insert(piece).second) return;  // the same bytes under another name are in already
  }
  std::vector<Waiting> members;
  // Made at the first build without a patch and reused for the others, so the file is compressed
  // at most once.
  std::optional<std::vector<std::uint8_t>> whole;
  for (const std::size_t build : lacking) {
    const auto patch = std::find_if(kept.begin(), kept.end(), [&](const PatchMaker::Kept& each) {
      return std::find(each.builds.begin(), each.builds.end(), build) != each.builds.end();
    });
    if (patch != kept.end()) {
      members.push_back(waitingMember(0, build, piece, patch->place, patch->frame));
      continue;
    }
    if (!whole) {
      std::vector<std::uint8_t> frame = settings_.level ? compressFrame(bytes, *settings_.level)
                                                        : std::vector<std::uint8_t>();
      // An empty frame means no level was set. A frame must be smaller to count: 1000 bytes that
      // compress to 1000 go in as they are, at 999 the frame does.
      whole = frame.empty() || frame.size() >= bytes.size() ? std::vector<std::uint8_t>(bytes.begin(), bytes.end())
                                                            : std::move(frame);
    }
    members.push_back(waitingMember(0, build, piece, std::nullopt, *whole));
  }
  add(file, std::move(members));
}

// Must come before fileDone of the same file: once advance has passed a file, it does not look at
// its members again.
void ChangePacks::add(std::size_t file, std::vector<Waiting> members) {
  const std::lock_guard lock(mutex_);
  std::vector<Waiting>& waiting = waiting_[file];
  for (Waiting& member : members) waiting.push_back(std::move(member));
}

void ChangePacks::fileDone(std::size_t file) {
  std::vector<Open> closed;
  {
    const std::lock_guard lock(mutex_);
    done_[file] = true;
    advance(closed);
  }
  // `closed` belongs to this call, so other threads can go on while its packs are compressed and
  // written.
  for (Open& pack : closed) store(std::move(pack));
}

// Places the members of every file from the first not yet placed up to the first not
// yet done, each file's in the order of their offsets.
void ChangePacks::advance(std::vector<Open>& closed) {
  // Needs the lock held. If files 1 and 2 are done before file 0, nothing moves; when file 0 is
  // done, this loop places all three.
  for (; next_ < done_.size() && done_[next_]; ++next_) {
    const auto found = waiting_.find(next_);
    if (found == waiting_.end()) continue;
    std::vector<Waiting> members = std::move(found->second);
    waiting_.erase(found);
    std::stable_sort(members.begin(), members.end(),
                     [](const Waiting& a, const Waiting& b) { return a.offset < b.offset; });
    for (Waiting& waiting : members) {
      Open& open = open_[waiting.build];
      // With a target of 100 and a limit of 160, a pack of 90 offered 80 more would reach 170, so
      // it closes at 90 and the 80 start a new pack. Offered 50 it takes them, and closes below at
      // 140. `open` stays valid, as close empties the pack in place.
      if (std::ssize(open.bytes) + std::ssize(waiting.bytes) > largestCarriedPiece) close(waiting.build, closed);
      waiting.member.offset = std::ssize(open.bytes);
      open.bytes.insert(open.bytes.end(), waiting.bytes.begin(), waiting.bytes.end());
      open.members.push_back(std::move(waiting.member));
      if (std::ssize(open.bytes) >= settings_.target) close(waiting.build, closed);
    }
  }
}

void ChangePacks::close(std::size_t build, std::vector<Open>& closed) {
  Open& open = open_[build];
  // Keeps finish from making empty packs.
  if (open.members.empty()) return;
  const std::size_t number = open.number;
  closed.push_back(std::exchange(open, Open{build, number + 1, {}, {}}));
}

void ChangePacks::store(Open pack) {
  // The dropped pack's number stays used; a gap does no harm, as numbers serve only for sorting.
  if (pack.members.size() < 2) return;  // one member comes alone
  // Patches are frames already, yet a frame of them all finds what they share (and what
  // changed files without a patch hold): a few hundredths.
  std::vector<std::uint8_t> frame = compressFrame(pack.bytes, frameLevel);
  const bool zstd = frame.size() < pack.bytes.size();
  const std::span<const std::uint8_t> object = zstd ? std::span<const std::uint8_t>(frame) : pack.bytes;
  ChangePack made{Digest(Sha256::of(object)), std::ssize(object), zstd, std::move(pack.members)};
  // Recorded after the write, so a pack whose write throws is not reported as made.
  store_.put(made.h, object);
  const std::lock_guard lock(mutex_);
  made_.push_back({pack.build, pack.number, std::move(made)});
}

ChangePacks::Made ChangePacks::finish() {
  std::vector<Open> last;
  {
    const std::lock_guard lock(mutex_);
    // The lock ends with this block because store takes it again, and a std::mutex cannot be
    // locked twice by one thread.
    for (std::size_t b = 0; b < open_.size(); ++b) close(b, last);
  }
  for (Open& pack : last) store(std::move(pack));
  const std::lock_guard lock(mutex_);
  // Packs are recorded as their writes end, so a build's pack 1 may stand before its pack 0 until
  // now.
  std::sort(made_.begin(), made_.end(),
            [](const Stored& a, const Stored& b) { return std::tie(a.build, a.number) < std::tie(b.build, b.number); });
  Made made;
  for (Stored& stored : made_) {
    made.members += std::ssize(stored.pack.members);
    made.packs.push_back(std::move(stored.pack));
  }
  made_.clear();
  return made;
}

}  // namespace quill
