/*
 * Runs the new launcher as a child with the stored arguments and returns what waiting for it
 * gives.
 */
#include "app/terminal_hand_over.h"

#include <cstdio>

#include "platform/process_arguments.h"
#include "platform/run_program.h"

namespace quill {

std::vector<std::string> TerminalHandOver::argumentsOfThisProcess() {
  const auto& arguments = processArguments();
  // With an empty list, begin() + 1 below would step past the end.
  if (arguments.empty()) return {};
  return {arguments.begin() + 1, arguments.end()};
}

std::optional<std::int32_t> TerminalHandOver::start(const std::filesystem::path&,
                                                    const std::filesystem::path& executable) {
  std::fflush(stdout);
  return runAndWait(executable, arguments_, environmentWith("QUILL_SELF_UPDATED", "1"));
}

}  // namespace quill
