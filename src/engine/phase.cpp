/*
 * Gives each phase its printed name by looking up a table by position.
 */
#include "engine/phase.h"

#include <array>

namespace quill {
namespace {

// Rows must keep the enum's declaration order: the lookup never compares the phase.
constexpr std::array<std::pair<Phase, std::string_view>, 8> names{{
    {Phase::checking, "checking"},
    {Phase::downloading, "downloading"},
    {Phase::installing, "installing"},
    {Phase::ready, "ready"},
    {Phase::offline, "offline"},
    {Phase::failed, "failed"},
    {Phase::launching, "launching"},
    {Phase::selfUpdating, "selfUpdating"},
}};

}  // namespace

std::string_view rawText(Phase phase) { return names.at(static_cast<std::size_t>(phase)).second; }

}  // namespace quill
