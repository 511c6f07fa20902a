#include "engine/staging/staged_file_target.h"

#include <system_error>

#include "engine/core/root_places.h"
#include "platform/root_folder.h"

namespace quill {

StagedFileTarget::StagedFileTarget(int filesFolder, const Digest& h, std::int64_t s, KeptParts& kept, std::size_t piece)
    : folder_(filesFolder), h_(h), s_(s), kept_(kept), piece_(piece), earlier_(kept.take(piece)) {
  startFile();
}

void StagedFileTarget::startFile() {
  file_ = std::make_unique<TemporaryFile>(folder_, h_ + ".", ".tmp", TemporaryFile::Naming::unnamedWherePossible);
  file_->writeBackEarly();
}

void StagedFileTarget::write(std::span<const std::uint8_t> bytes) {
  if (!file_) startFile();
  file_->write(bytes);
}

void StagedFileTarget::keep() {
  if (!file_) startFile();
  file_->commit(folder_, h_.hex(), TemporaryFile::Durability::cache);
  if (named_) forgetPart(folder_, h_);
}

std::int64_t StagedFileTarget::resume(Sha256& digest) {
  if (!earlier_) return 0;
  named_ = true;  // whatever it holds, it is this piece's to clear
  std::optional<Sha256> state;
  try {
    if (const auto part = openRegularAt(folder_, RootPlaces::workFileLeaf(h_))) {
      state = readKept(part->get(), 0, earlier_->bytes, earlier_->digest, RootPlaces::partFileName(h_),
                       [this](std::span<const std::uint8_t> bytes) { file_->write(bytes); });
    }
  } catch (const std::system_error&) {
    // Missing or not a file: nothing to take up.
  }
  if (!state) {
    discardKept();
    return 0;
  }
  digest = std::move(*state);
  resumed_ = earlier_->bytes;
  return resumed_;
}

void StagedFileTarget::keepPart(std::int64_t length, const Sha256& digest) {
  if (!file_) return;
  try {
    const KeptPart part{length, Digest(digest.soFar())};
    // Bytes beyond those it took up: this file becomes "<h>.part", then the record says so.
    if (length != resumed_) {
      file_->alsoName(folder_, RootPlaces::workFileLeaf(h_));
      named_ = true;
      recordPart(folder_, h_, s_, part);
    }
    kept_.put(piece_, part);
  } catch (const std::system_error&) {
    // Not kept: the piece comes whole next time.
  }
}

void StagedFileTarget::discardKept() {
  if (named_) forgetPart(folder_, h_);
  named_ = false;
  resumed_ = 0;
  file_.reset();
}

}  // namespace quill
