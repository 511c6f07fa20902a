// quill-manual: writes a program's manual page or bash completion from its --help text,
// at build time.
//   quill-manual man launcher|publish VERSION MORE_FILE OUT
//   quill-manual completion launcher|publish OUT
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/usage.h"
#include "manual/bash_completion.h"
#include "manual/man_page.h"
#include "platform/file_io.h"
#include "publish/command_line.h"

namespace {

std::string helpOf(const std::string& program) {
  if (program == "launcher") return quill::launcherHelp();
  if (program == "publish") return quill::publishUsage();
  throw std::runtime_error("no program \"" + program + "\" (launcher or publish)");
}

// The words the help lists under "Commands".
std::vector<std::string> commandsOf(const quill::HelpText& help) {
  std::vector<std::string> commands;
  for (const quill::HelpSection& section : help.sections) {
    if (section.title != "Commands") continue;
    for (const quill::HelpBlock& block : section.blocks) {
      if (!block.term.empty()) commands.push_back(block.term);
    }
  }
  return commands;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  try {
    if (arguments.size() == 5 && arguments[0] == "man") {
      quill::ManPage page;
      page.help = quill::parseHelp(helpOf(arguments[1]));
      page.name = page.help.program;
      page.version = arguments[2];
      page.more = quill::parseHelp(quill::readFile(arguments[3]));
      quill::writeFileAtomically(arguments[4], quill::manPageText(page));
      return 0;
    }
    if (arguments.size() == 3 && arguments[0] == "completion") {
      const quill::HelpText help = quill::parseHelp(helpOf(arguments[1]));
      quill::writeFileAtomically(arguments[2], quill::bashCompletionText(help, commandsOf(help)));
      return 0;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quill-manual: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: quill-manual man launcher|publish VERSION MORE_FILE OUT\n"
               "       quill-manual completion launcher|publish OUT\n");
  return 2;
}
