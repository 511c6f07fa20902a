/*
 * Pairs each planned unit with a pointer to its digest and its byte size, in the units' order.
 */
#include "engine/object_source.h"

namespace quill {

std::vector<PieceToFetch> toFetch(const std::vector<Unit>& units) {
  std::vector<PieceToFetch> pieces;
  pieces.reserve(units.size());
  for (const Unit& unit : units) {
    pieces.push_back({std::visit([](const auto* object) { return &object->h; }, unit), unitSize(unit)});
  }
  return pieces;
}

}  // namespace quill
