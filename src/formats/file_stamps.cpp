/*
 * Keeps stamps in an array parallel to a manifest's file list, so that a file's address gives its
 * index by subtraction, with no path compared. Paths matter only when a file is looked up by path
 * or the stamps are visited in order. Both go through `byRank`, which uses the list's own order
 * when it is sorted and an index of places when it is not.
 */
#include "formats/file_stamps.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <stdexcept>

namespace quill {

FileStamps::FileStamps(const std::vector<ManifestFile>& files) : files_(files.data()), count_(files.size()) {
  const auto byPathOf = [](const ManifestFile& a, const ManifestFile& b) { return a.p < b.p; };
  // Publishers list files sorted; any other order is looked up through a sorted index.
  if (std::is_sorted(files.begin(), files.end(), byPathOf)) return;
  byPath_.resize(files.size());
  // Paths c, a, b end as 1, 2, 0: rank 0 is the file at place 1.
  std::iota(byPath_.begin(), byPath_.end(), std::uint32_t{0});
  std::sort(byPath_.begin(), byPath_.end(), [&](std::uint32_t a, std::uint32_t b) { return files[a].p < files[b].p; });
}

std::size_t FileStamps::indexOf(const ManifestFile& file) const {
  // std::less orders pointers even into unrelated arrays, where a plain < promises nothing.
  const std::less<const ManifestFile*> before;
  if (before(&file, files_) || !before(&file, files_ + count_)) {
    throw std::logic_error("a stamp of a file of another list: " + file.p);
  }
  return static_cast<std::size_t>(&file - files_);
}

const Stamp* FileStamps::find(const ManifestFile& file) const {
  const std::size_t at = indexOf(file);
  // The count comes first: `present_` has no elements until the first `set`.
  return held_ > 0 && present_[at] ? &stamps_[at] : nullptr;
}

void FileStamps::set(const ManifestFile& file, const Stamp& stamp) {
  const std::size_t at = indexOf(file);
  if (stamps_.empty()) {
    stamps_.resize(count_);
    present_.resize(count_);
  }
  if (!present_[at]) ++held_;
  present_[at] = true;
  stamps_[at] = stamp;
}

void FileStamps::erase(const ManifestFile& file) {
  const std::size_t at = indexOf(file);
  if (held_ == 0 || !present_[at]) return;
  --held_;
  // The old stamp stays in its slot; this flag alone hides it.
  present_[at] = false;
}

const ManifestFile* FileStamps::fileAt(std::string_view path) const {
  if (nextRank_ < count_ && files_[byRank(nextRank_)].p == path) return &files_[byRank(nextRank_++)];
  std::size_t low = 0;
  std::size_t high = count_;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (files_[byRank(middle)].p < path) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == count_ || files_[byRank(low)].p != path) return nullptr;
  // A caller going on in path order then hits the quick test above.
  nextRank_ = low + 1;
  return &files_[byRank(low)];
}

void FileStamps::visitInPathOrder(const std::function<void(const ManifestFile&, const Stamp&)>& visit) const {
  if (held_ == 0) return;
  for (std::size_t rank = 0; rank < count_; ++rank) {
    const std::size_t at = byRank(rank);
    if (present_[at]) visit(files_[at], stamps_[at]);
  }
}

}  // namespace quill
