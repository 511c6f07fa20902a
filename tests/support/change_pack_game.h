#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "chunking/cdc.h"
#include "chunking/file_digest.h"
#include "engine/plans/transfer_plan.h"
#include "engine/staging/unit_target.h"
#include "formats/store_extension.h"
#include "formats/zstd_frame.h"
#include "platform/file_status.h"
#include "platform/root_folder.h"
#include "support/temp_dir.h"

namespace quill::testing {

// A player's earlier build installed beneath a root, and the pack of changes that brings
// the next one, as a publisher lays it out: `count` files of about `size` bytes, like a
// game's program files (words and numbers, compressible about threefold), each changed
// in a few places. Every member is its file's patch against the installed file, except
// that every fifth is the new file as a frame of its own and every seventh the new file
// as it is; the members lie end to end, and the pack is one zstd frame of them.
class ChangePackGame {
 public:
  ChangePackGame(const std::filesystem::path& root, std::size_t count, std::size_t size, int patchLevel = 3)
      : root_(root, true) {
    std::mt19937_64 generator(count * 31 + size);
    for (std::size_t i = 0; i < count; ++i) {
      const std::vector<std::uint8_t> earlier = programBytes(size + generator() % (size / 2 + 1), generator());
      std::vector<std::uint8_t> piece = earlier;
      for (int spot = 0; spot < 6; ++spot) {
        const std::size_t at = generator() % piece.size();
        for (std::size_t k = at; k < std::min(piece.size(), at + 40); ++k)
          piece[k] = static_cast<std::uint8_t>(generator());
      }
      const std::string path = "app/f" + std::to_string(i) + ".bin";
      writeFile(root / path, earlier);
      const FileStatus installed = root_.status(path).value();
      pieces_.push_back(piece);
      std::vector<std::uint8_t> member;
      ChangeUse use{nullptr, i, std::ssize(piece), {}, 0, std::ssize(piece)};
      std::optional<std::int64_t> patch;
      if (i % 7 == 6) {
        member = piece;
      } else if (i % 5 == 4) {
        member = compressFrame(piece, 3);
      } else {
        member = compressFrame(piece, patchLevel, earlier);
        patch = 0;
        const Stamp stamp{CDC::sha256(earlier), std::ssize(earlier), mtime(installed)};
        use.references.push_back({path, 0, std::ssize(earlier), stamp});
        use.referenceBytes = std::ssize(earlier);
      }
      pack_.members.push_back({CDC::sha256(piece), std::ssize(members_), std::ssize(member), patch});
      members_.insert(members_.end(), member.begin(), member.end());
      fetch_.changed.push_back(std::move(use));
    }
    object_ = compressFrame(members_, 3);
    pack_.h = CDC::sha256(object_);
    pack_.s = std::ssize(object_);
    pack_.zstd = true;
    fetch_.changes = &pack_;
    for (std::size_t i = 0; i < count; ++i) fetch_.changed[i].member = &pack_.members[i];
  }
  ChangePackGame(const ChangePackGame&) = delete;
  ChangePackGame& operator=(const ChangePackGame&) = delete;

  const RootFolder& root() const { return root_; }
  // The pack as the download takes it, every member with its unit (the file's index).
  const PackFetch& fetch() const { return fetch_; }
  // Its members, to spoil before a target is made.
  ChangePack& pack() { return pack_; }
  // The bytes the members lie in, and the object as the store holds it.
  std::span<const std::uint8_t> members() const { return members_; }
  const std::vector<std::uint8_t>& object() const { return object_; }
  // The new build's files, by unit.
  const std::vector<std::vector<std::uint8_t>>& pieces() const { return pieces_; }
  std::filesystem::path installedPath(std::size_t unit) const {
    return root_.path() / ("app/f" + std::to_string(unit) + ".bin");
  }

  // Lines of words and numbers.
  static std::vector<std::uint8_t> programBytes(std::size_t size, std::uint64_t seed) {
    static constexpr std::string_view words[] = {"mov ", "call ", "ret\n", "push ", "quill_", "module_", "init "};
    std::mt19937_64 generator(seed);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size + 32);
    while (bytes.size() < size) {
      const std::string_view word = words[generator() % 7];
      bytes.insert(bytes.end(), word.begin(), word.end());
      const std::string number = std::to_string(generator() % 4096) + " ";
      bytes.insert(bytes.end(), number.begin(), number.end());
    }
    bytes.resize(size);
    return bytes;
  }

 private:
  RootFolder root_;
  std::vector<std::vector<std::uint8_t>> pieces_;
  std::vector<std::uint8_t> members_;
  std::vector<std::uint8_t> object_;
  ChangePack pack_;
  PackFetch fetch_;
};

// Pieces kept in memory by unit, from targets made on any thread; a target of a unit in
// `failing` throws at its first write, as a full disk would.
class KeptPieces {
 public:
  UnitTargets targets(std::set<std::size_t> failing = {}) {
    return [this, failing](std::size_t unit) -> std::unique_ptr<UnitTarget> {
      return std::make_unique<Target>(*this, unit, failing.contains(unit));
    };
  }
  std::map<std::size_t, std::vector<std::uint8_t>> kept() const {
    std::lock_guard lock(mutex_);
    return kept_;
  }

 private:
  class Target : public UnitTarget {
   public:
    Target(KeptPieces& owner, std::size_t unit, bool failing) : owner_(owner), unit_(unit), failing_(failing) {}
    void write(std::span<const std::uint8_t> bytes) override {
      if (failing_) throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "a full disk");
      bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    void keep() override {
      std::lock_guard lock(owner_.mutex_);
      if (!owner_.kept_.emplace(unit_, bytes_).second) throw std::logic_error("a unit kept twice");
    }

   private:
    KeptPieces& owner_;
    const std::size_t unit_;
    const bool failing_;
    std::vector<std::uint8_t> bytes_;
  };

  mutable std::mutex mutex_;
  std::map<std::size_t, std::vector<std::uint8_t>> kept_;
};

}  // namespace quill::testing
