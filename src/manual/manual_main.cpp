// quill-manual: writes a program's manual page or bash completion from its --help text,
// at build time.
//   quill-manual man launcher|publish VERSION EPOCH MORE_FILE OUT
//   quill-manual completion launcher|publish OUT
// EPOCH dates the page: the build's SOURCE_DATE_EPOCH (seconds since 1970, UTC), so that
// a package built again is the same, or "today" where the build sets none.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/usage.h"
#include "formats/utc_time.h"
#include "manual/bash_completion.h"
#include "manual/man_page.h"
#include "platform/file_io.h"
#include "publish/command_line.h"

namespace {

// A name other than the two known ones throws, so main prints the message and ends with status 1,
// not with the usage text and status 2.
std::string helpOf(const std::string& program) {
  if (program == "launcher") return quill::launcherHelp();
  if (program == "publish") return quill::publishUsage();
  throw std::runtime_error("no program \"" + program + "\" (launcher or publish)");
}

// The words the help lists under "Commands".
std::vector<std::string> commandsOf(const quill::HelpText& help) {
  std::vector<std::string> commands;
  for (const quill::HelpSection& section : help.sections) {
    // The title must match exactly; without such a section the list stays empty. Paragraphs have
    // an empty term and are passed over below.
    if (section.title != "Commands") continue;
    for (const quill::HelpBlock& block : section.blocks) {
      if (!block.term.empty()) commands.push_back(block.term);
    }
  }
  return commands;
}

// What the completion of a program offers besides its help's options: the publishing
// tool's commands, each with the options it takes, and the values of the launcher's.
quill::CompletionWords completionWordsOf(const std::string& program, const quill::HelpText& help) {
  quill::CompletionWords words;
  if (program == "launcher") {
    words.values = quill::launcherOptionValues();
    return words;
  }
  words.commands = commandsOf(help);
  words.leading = {"--json", "--quiet", "-q"};
  words.optionsOf[""] = quill::publishOptionNames("");
  for (const std::string& command : words.commands) words.optionsOf[command] = quill::publishOptionNames(command);
  return words;
}

// "2026-12-16": the UTC day of an epoch's seconds, or of now for "today".
std::string dateOf(const std::string& epoch) {
  if (epoch == "today") return quill::utcTimeText(quill::secondsOf(std::chrono::system_clock::now())).substr(0, 10);
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(epoch.data(), epoch.data() + epoch.size(), seconds);
  if (epoch.empty() || error != std::errc() || end != epoch.data() + epoch.size() || seconds < 0) {
    throw std::runtime_error("SOURCE_DATE_EPOCH is not a number of seconds: \"" + epoch + "\"");
  }
  return quill::utcTimeText(seconds).substr(0, 10);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  try {
    if (arguments.size() == 6 && arguments[0] == "man") {
      quill::ManPage page;
      page.help = quill::parseHelp(helpOf(arguments[1]));
      page.name = page.help.program;
      page.version = arguments[2];
      page.date = dateOf(arguments[3]);
      page.more = quill::parseHelp(quill::readFile(arguments[4]));
      quill::writeFileAtomically(arguments[5], quill::manPageText(page));
      return 0;
    }
    if (arguments.size() == 3 && arguments[0] == "completion") {
      const quill::HelpText help = quill::parseHelp(helpOf(arguments[1]));
      quill::writeFileAtomically(arguments[2], quill::bashCompletionText(help, completionWordsOf(arguments[1], help)));
      return 0;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quill-manual: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: quill-manual man launcher|publish VERSION EPOCH MORE_FILE OUT\n"
               "       quill-manual completion launcher|publish OUT\n");
  return 2;
}
