/*
 * Keeps the player's choice as one encoded file in the root, where a missing file and a
 * default-constructed choice mean the same in both directions.
 */
#include "engine/install/choice_record.h"

#include <cstdint>
#include <exception>
#include <system_error>

#include "engine/core/root_places.h"
#include "formats/decode.h"
#include "formats/encode.h"
#include "platform/file_io.h"
#include "platform/temporary_file.h"

namespace quill {

PlayerChoice ChoiceRecord::read() {
  // Otherwise an earlier read's failure would still be reported after a good one.
  problem_.clear();
  if (!root_.status(RootPlaces::choiceName)) return {};
  try {
    const UniqueFd file = root_.openRegular(RootPlaces::choiceName);
    return decodePlayerChoice(readAll(file.get(), root_.path() / RootPlaces::choiceName));
  } catch (const std::exception& error) {
    problem_ = error.what();
    return {};
  }
}

void ChoiceRecord::write(const PlayerChoice& choice) const {
  const std::string name(RootPlaces::choiceName);
  if (choice == PlayerChoice{}) {
    // The folder is unchanged here, so the sync below is skipped too.
    if (!root_.status(name)) return;
    root_.remove(name);
  } else {
    const std::string text = encodePlayerChoice(choice);
    TemporaryFile file(root_.fd(), name + ".", ".tmp");
    file.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    file.commit(root_.fd(), name);
  }
  // Rename and removal alike change the folder's entries, which a crash could undo until the
  // folder itself is flushed.
  syncOpen(root_.fd(), root_.path());
}

}  // namespace quill
