#include "engine/sources/reference_read_ahead.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_io.h"

namespace quill {
namespace {

// The references of the piece at `piece` of the plan, when it comes as a patch or is a
// pack of changes.
void referencesOf(const TransferPlan& plan, std::size_t piece, std::vector<const PatchReference*>& into) {
  if (const PackFetch* pack = plan.packAt(piece)) {
    for (const ChangeUse& use : pack->changed) {
      for (const PatchReference& reference : use.references) into.push_back(&reference);
    }
  } else if (const PatchUse* patch = plan.patchOf(piece)) {
    for (const PatchReference& reference : patch->references) into.push_back(&reference);
  }
}

}  // namespace

ReferenceReadAhead::ReferenceReadAhead(const RootFolder& root, const TransferPlan& plan)
    : thread_([&root, &plan](std::stop_token stop) {
        std::vector<const PatchReference*> references;
        for (const std::size_t piece : plan.order) referencesOf(plan, piece, references);
        // A chunked file's references follow each other: the file is opened once for them.
        std::optional<UniqueFd> file;
        const std::string* opened = nullptr;
        for (const PatchReference* reference : references) {
          if (stop.stop_requested()) return;
          if (opened == nullptr || *opened != reference->path) {
            opened = &reference->path;
            try {
              file = root.openRegular(reference->path);
            } catch (const std::system_error&) {
              file.reset();  // not there: its patch finds out when it is decoded
            }
          }
          if (file) startReadAhead(file->get(), reference->offset, reference->length);
        }
      }) {}

}  // namespace quill
