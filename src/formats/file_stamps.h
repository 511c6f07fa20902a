#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "formats/records.h"

namespace quill {

// The stamps of one manifest's files, each kept at its file's place in the list: a game
// of many files holds 48 bytes and a bit a file, and no copy of any path.
//
// Promises: a table is made for one list of files and takes only files of that list (a
// file of another list is a fault of the caller: std::logic_error); the list outlives
// the table and does not change meanwhile. `visitInPathOrder` gives the stamps sorted by
// path, byte by byte, the order installed.json keeps them in.
// Threads: one thread at a time, `fileAt` included.
class FileStamps {
 public:
  FileStamps() = default;  // of an empty list
  explicit FileStamps(const std::vector<ManifestFile>& files);

  // Whether the table was made for `files`.
  bool of(const std::vector<ManifestFile>& files) const { return files_ == files.data() && count_ == files.size(); }
  const Stamp* find(const ManifestFile& file) const;
  void set(const ManifestFile& file, const Stamp& stamp);
  void erase(const ManifestFile& file);
  std::size_t size() const { return held_; }
  bool empty() const { return held_ == 0; }
  // The file of the list at `path`, if there is one; quickest when asked in path order.
  const ManifestFile* fileAt(std::string_view path) const;
  void visitInPathOrder(const std::function<void(const ManifestFile& file, const Stamp& stamp)>& visit) const;

 private:
  std::size_t indexOf(const ManifestFile& file) const;
  // The place in the list of the `rank`-th file by path.
  std::size_t byRank(std::size_t rank) const { return byPath_.empty() ? rank : byPath_[rank]; }

  const ManifestFile* files_ = nullptr;
  std::size_t count_ = 0;
  std::vector<Stamp> stamps_;  // both made with the first stamp: a first install holds none
  std::vector<bool> present_;
  std::size_t held_ = 0;
  std::vector<std::uint32_t> byPath_;  // empty when the list is sorted by path already
  mutable std::size_t nextRank_ = 0;   // where the next lookup in path order looks first
};

}  // namespace quill
