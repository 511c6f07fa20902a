/*
 * Joins the references' ranges into one buffer, reading them through a single open file, so the
 * size and time check and the reads concern the same file even if its path is replaced meanwhile.
 */
#include "engine/sources/patch_references.h"

#include <optional>
#include <system_error>

#include "chunking/file_digest.h"
#include "engine/sources/carrier_fault.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/utf8_path.h"

namespace quill {

std::vector<std::uint8_t> readPatchReferences(const RootFolder& root, const std::vector<PatchReference>& references,
                                              std::int64_t bytes) {
  // `bytes` must equal the sum of the references' lengths, as it alone sizes the buffer.
  std::vector<std::uint8_t> prefix(static_cast<std::size_t>(bytes));
  std::size_t at = 0;
  try {
    // Needs at least one reference.
    const UniqueFd file = root.openRegular(references.front().path);
    const std::optional<FileStatus> info = statusOfOpen(file.get());
    if (!info) throw CarrierFault("reference", "its installed reference cannot be read");
    for (const PatchReference& reference : references) {
      if (reference.whole && (info->size != reference.whole->s || mtime(*info) != reference.whole->m)) {
        throw CarrierFault("reference", "its installed reference changed");
      }
      readAt(file.get(), reference.offset, {prefix.data() + at, static_cast<std::size_t>(reference.length)},
             pathFromUtf8(reference.path));
      // Lengths 100 and 50 land at 0 and 100, leaving `at` at 150.
      at += static_cast<std::size_t>(reference.length);
    }
  } catch (const std::system_error&) {
    throw CarrierFault("reference", "its installed reference cannot be read");
  }
  return prefix;
}

}  // namespace quill
