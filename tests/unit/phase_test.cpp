/*
 * Holds rawText to the literal text of each of eight phases, so that a change of spelling fails
 * here, and names the phase's text in the failure.
 */
#include <gtest/gtest.h>

#include "engine/phase.h"

namespace quill {
namespace {

TEST(Phase, RawTextIsItsName) {
  const std::vector<std::pair<Phase, const char*>> all = {
      {Phase::checking, "checking"},   {Phase::downloading, "downloading"},   {Phase::installing, "installing"},
      {Phase::ready, "ready"},         {Phase::offline, "offline"},           {Phase::failed, "failed"},
      {Phase::launching, "launching"}, {Phase::selfUpdating, "selfUpdating"},
  };
  for (const auto& [phase, name] : all) EXPECT_EQ(rawText(phase), name);
}

}  // namespace
}  // namespace quill
