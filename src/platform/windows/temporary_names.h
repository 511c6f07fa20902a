#pragma once

#include <string>

#include "platform/windows/handles.h"

namespace quill::win {

// A new file under an unpredictable name, "<prefix><random><suffix>", in an open folder,
// open for reading and writing and for its own rename or removal; never an entry that
// exists (a link included). Throws std::system_error "cannot create <name>".
struct CreatedFile {
  OwnedHandle file;
  std::string name;
};
CreatedFile createTemporary(HANDLE folder, const std::string& prefix, const std::string& suffix);

// Sixteen characters of a random name, from the system's generator.
std::string randomName();

}  // namespace quill::win
