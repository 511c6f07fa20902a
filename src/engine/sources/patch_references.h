#pragma once

#include <cstdint>
#include <vector>

#include "engine/plans/transfer_plan.h"
#include "platform/root_folder.h"

namespace quill {

// The prefix a patch decodes against: its references' bytes end to end, `bytes` in all,
// read from the installed game beneath `root` through bounded reads (never a mapping a
// truncated file could fault on). Every reference lies in one installed file; a whole
// file that no longer has the size and time of its stamp is not used.
// Errors: CarrierFault "reference" when a reference cannot be read or has changed.
// Threads: any.
std::vector<std::uint8_t> readPatchReferences(const RootFolder& root, const std::vector<PatchReference>& references,
                                              std::int64_t bytes);

}  // namespace quill
