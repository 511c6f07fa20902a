// The manual pages and completions are made from the --help texts; these check that what
// they list is what the programs take, and that man and bash take them.
#include <gmock/gmock.h>

#include <regex>
#include <set>

#include "app/options.h"
#include "app/usage.h"
#include "manual/help_text.h"
#include "platform/file_io.h"
#include "publish/command_line.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

using ::testing::HasSubstr;

struct Program {
  std::string name;
  std::set<std::string> options;  // what its parser takes
};

std::vector<Program> programs() {
  std::set<std::string> launcher;
  for (const KnownOption& option : launcherOptions()) launcher.emplace(option.name);
  const std::vector<std::string> publish = publishOptionNames();
  return {{"quillmoor-launcher", launcher}, {"quillmoor-publish", {publish.begin(), publish.end()}}};
}

std::string page(const std::string& name) { return std::string(QUILL_MANUAL_DIR) + "/man/" + name + ".1"; }
std::string completion(const std::string& name) { return std::string(QUILL_MANUAL_DIR) + "/completions/" + name; }

TEST(HelpText, ReadsFormsItemsAndParagraphs) {
  const HelpText help = parseHelp(
      "Usage: tool --a X [--b]\n"
      "            [--c] FILE\n"
      "       tool sub DIR\n"
      "Does a thing\n"
      "well.\n"
      "\n"
      "Options:\n"
      "  --a X     the a\n"
      "            in two lines\n"
      "  --b       the b\n"
      "Values may be joined.\n"
      "\n"
      "Exit statuses:\n"
      "  0    done\n");
  EXPECT_EQ(help.program, "tool");
  EXPECT_EQ(help.usage, (std::vector<std::string>{"--a X [--b] [--c] FILE", "sub DIR"}));
  EXPECT_EQ(help.summary, "Does a thing well.");
  ASSERT_EQ(help.sections.size(), 2u);
  EXPECT_EQ(help.sections[0].title, "Options");
  ASSERT_EQ(help.sections[0].blocks.size(), 3u);
  EXPECT_EQ(help.sections[0].blocks[0].term, "--a X");
  EXPECT_EQ(help.sections[0].blocks[0].text, "the a in two lines");
  EXPECT_EQ(help.sections[0].blocks[2].term, "");
  EXPECT_EQ(help.sections[0].blocks[2].text, "Values may be joined.");
  EXPECT_EQ(help.sections[1].blocks[0].term, "0");
  EXPECT_EQ(optionsIn(help), (std::vector<std::string>{"--a", "--b"}));
  EXPECT_EQ(valueOf(help, "--a"), "X");
  EXPECT_EQ(valueOf(help, "--b"), "");
}

TEST(Manual, EachPageListsEveryOptionTheParserTakesAndNoOther) {
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.name);
    const std::string text = readFile(page(program.name));
    // Every tagged paragraph whose term is an option: ".TP" then "\fB\-\-name\fR…".
    std::set<std::string> listed;
    const std::regex item(R"(\.TP\n\\fB((?:\\-)+[a-z\\-]+)\\fR)");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), item); match != std::sregex_iterator(); ++match) {
      listed.insert(std::regex_replace((*match)[1].str(), std::regex(R"(\\-)"), "-"));
    }
    EXPECT_EQ(listed, program.options);
    for (const char* section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH EXIT STATUS", ".SH FILES", ".SH EXAMPLES"}) {
      EXPECT_THAT(text, HasSubstr(section));
    }
  }
  EXPECT_THAT(readFile(page("quillmoor-launcher")), HasSubstr(".SH ENVIRONMENT"));
}

TEST(Manual, ManRendersBothPagesWithoutAWarning) {
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.name);
    const auto rendered =
        testing::runCommand("MANWIDTH=80 man --warnings -E UTF-8 -l '" + page(program.name) + "' 2>&1");
    EXPECT_EQ(rendered.status, 0) << rendered.output;
    EXPECT_THAT(rendered.output, HasSubstr("NAME\n       " + program.name + " - "));
    EXPECT_THAT(rendered.output, ::testing::Not(HasSubstr("warning"))) << rendered.output;
  }
}

TEST(Completion, BashCompletesEveryOptionFromAPrefix) {
  // In an empty folder: the files a word could also name are none.
  const testing::TempDir here;
  const auto complete = [&](const std::string& name, const std::string& words) {
    std::string function = "_" + name;
    std::replace(function.begin(), function.end(), '-', '_');
    return testing::runCommand("cd '" + here.path().string() + "' && bash -c 'source \"" + completion(name) +
                               "\"; COMP_WORDS=(" + name + " " + words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " +
                               function + "; printf \"%s\\n\" \"${COMPREPLY[@]}\"'")
        .output;
  };
  for (const Program& program : programs()) {
    for (const std::string& option : program.options) {
      SCOPED_TRACE(program.name + " " + option);
      const std::string prefix = option.substr(0, option.size() - 1);
      EXPECT_THAT(complete(program.name, prefix), HasSubstr(option + "\n"));
    }
  }
  EXPECT_EQ(complete("quillmoor-publish", "ver"), "verify\n");
  EXPECT_EQ(complete("quillmoor-launcher", "--state do"), "\n");  // a value: nothing to offer
  // A folder after --install-dir, never a file.
  const std::string folders = complete("quillmoor-launcher", "--install-dir /us");
  EXPECT_THAT(folders, HasSubstr("/usr\n"));
  EXPECT_THAT(complete("quillmoor-launcher", "--install-dir /etc/host"), ::testing::Not(HasSubstr("/etc/hostname")));
}

TEST(Readme, NamesEveryOptionVariableAndFolder) {
  const std::string readme = readFile(std::string(QUILL_SOURCE_DIR) + "/README.md");
  // Its copy of the launcher's --help is the program's own.
  EXPECT_THAT(readme, HasSubstr("```\n" + launcherHelp() + "```"));
  for (const KnownOption& option : launcherOptions()) {
    EXPECT_THAT(readme, HasSubstr("| `" + std::string(option.name))) << "no row for " << option.name;
  }
  for (const std::string& option : publishOptionNames()) EXPECT_THAT(readme, HasSubstr(option));
  // Every variable of the help's environment section has a row of its own.
  for (const HelpSection& section : parseHelp(launcherHelp()).sections) {
    if (section.title != "Environment") continue;
    for (const HelpBlock& block : section.blocks) {
      std::string_view names = block.term;
      while (!names.empty()) {
        const std::size_t comma = names.find(", ");
        const std::string name(names.substr(0, comma));
        EXPECT_THAT(readme, HasSubstr("`" + name + "`")) << "no row for " << name;
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
      }
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QUILL_SOURCE_DIR) + "/src")) {
    if (entry.is_directory()) {
      EXPECT_THAT(readme, HasSubstr("\nsrc/" + entry.path().filename().string() + " "));
    }
  }
}

}  // namespace
}  // namespace quill
