#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "crypto/digest.h"
#include "platform/temporary_file.h"

namespace quill {

// Where one attempt at a unit puts its bytes as they arrive. `keep` is called once their
// size and digest are checked; a target dropped without it leaves nothing under a final
// name. Each target belongs to the thread of its attempt.
class UnitTarget {
 public:
  virtual ~UnitTarget() = default;
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  virtual void keep() = 0;
};

// The target of a new attempt at the unit of that index in the list being fetched.
using UnitTargets = std::function<std::unique_ptr<UnitTarget>(std::size_t index)>;

// A whole file into "staging/files" (open as `filesFolder`) under its digest: a
// temporary file until it is kept. It is what the game gets, so it is on its way to the
// disk while the run goes on; kept as a cache file, checked before every later use.
class StagedFileTarget : public UnitTarget {
 public:
  StagedFileTarget(int filesFolder, const Digest& h)
      : folder_(filesFolder), h_(h), file_(filesFolder, h + ".", ".tmp", TemporaryFile::Naming::unnamedWherePossible) {
    file_.writeBackEarly();
  }
  void write(std::span<const std::uint8_t> bytes) override { file_.write(bytes); }
  void keep() override { file_.commit(folder_, h_.hex(), TemporaryFile::Durability::cache); }

 private:
  const int folder_;
  const Digest h_;
  TemporaryFile file_;
};

}  // namespace quill
