// The manual pages and completions are made from the --help texts; these check that what
// they list is what the programs take, and that man and bash take them.
#include <gmock/gmock.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>

#include "app/options.h"
#include "app/usage.h"
#include "formats/utc_time.h"
#include "manual/help_text.h"
#include "platform/file_io.h"
#include "publish/command_line.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

using ::testing::HasSubstr;

// One program as its parser sees it. The options are a set, so comparing them with a page ignores
// the order in which the page lists them.
struct Program {
  std::string name;
  std::set<std::string> options;  // what its parser takes
};

// Both sets are taken from the parsers' own tables instead of a list kept here, so an option added
// to a parser must turn up in the manual page and the completion or the tests fail.
std::vector<Program> programs() {
  std::set<std::string> launcher;
  for (const KnownOption& option : launcherOptions()) launcher.emplace(option.name);
  const std::vector<std::string> publish = publishOptionNames();
  return {{"quillmoor-launcher", launcher}, {"quillmoor-publish", {publish.begin(), publish.end()}}};
}

// QUILL_MANUAL_DIR is a macro the build has to define as a string; the pages and completions are
// read from there as already made.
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
  // A line that starts with the program's name opens a new form, and an indented one without it
  // continues the form before, joined by a single space. The name itself is left out.
  EXPECT_EQ(help.usage, (std::vector<std::string>{"--a X [--b] [--c] FILE", "sub DIR"}));
  EXPECT_EQ(help.summary, "Does a thing well.");
  ASSERT_EQ(help.sections.size(), 2u);
  EXPECT_EQ(help.sections[0].title, "Options");
  // Three blocks, not two: the unindented sentence after the items is a block of its own, with an
  // empty term.
  ASSERT_EQ(help.sections[0].blocks.size(), 3u);
  EXPECT_EQ(help.sections[0].blocks[0].term, "--a X");
  EXPECT_EQ(help.sections[0].blocks[0].text, "the a in two lines");
  EXPECT_EQ(help.sections[0].blocks[2].term, "");
  EXPECT_EQ(help.sections[0].blocks[2].text, "Values may be joined.");
  EXPECT_EQ(help.sections[1].blocks[0].term, "0");
  // Options are taken from the items, not from the usage lines, so "--c" is absent; the status "0"
  // is an item but no option.
  EXPECT_EQ(optionsIn(help), (std::vector<std::string>{"--a", "--b"}));
  EXPECT_EQ(valueOf(help, "--a"), "X");
  // An option that takes no value gives an empty string, as "--b" has no word after it in its
  // term.
  EXPECT_EQ(valueOf(help, "--b"), "");
}

TEST(Manual, EachPageListsEveryOptionTheParserTakesAndNoOther) {
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.name);
    const std::string text = readFile(page(program.name));
    // Every tagged paragraph whose term is an option: ".TP" then "\fB\-\-name\fR…".
    std::set<std::string> listed;
    // The captured name still carries roff's escaped hyphens, as in "\-\-no\-launch"; the
    // replacement below turns that into "--no-launch" so that it can be compared with the parser's
    // spelling.
    const std::regex item(R"(\.TP\n\\fB((?:\\-)+[a-z\\-]+)\\fR)");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), item); match != std::sregex_iterator(); ++match) {
      listed.insert(std::regex_replace((*match)[1].str(), std::regex(R"(\\-)"), "-"));
    }
    // Equality of the sets checks both ways: an option missing from the page fails, and so does
    // one the parser does not take.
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
    // The error stream is merged into the output because man reports warnings there and can still
    // exit with 0, so the text must be searched as well as the status checked. The fixed width
    // keeps the layout the same on any terminal.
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
  // Does what bash does on Tab: loads the script, puts the typed words into COMP_WORDS, points
  // COMP_CWORD at the last one, calls the function and prints COMPREPLY a line each. The function
  // is named after the program with underscores, as in "_quillmoor_launcher". The bash script
  // stands in single quotes, so `words` must not contain one.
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
      // The publisher's command options come after their command's word.
      std::string command;
      for (const std::string& word : publishCommandNames()) {
        const std::vector<std::string> own = publishOptionNames(word);
        const std::vector<std::string> publishing = publishOptionNames("");
        // An option that belongs to a command but not to a plain publish needs the command's word
        // first: "--keep" is tried as "prune --kee". An option that publishing takes too is tried
        // without a command.
        if (program.name == "quillmoor-publish" && std::ranges::count(own, option) == 1 &&
            std::ranges::count(publishing, option) == 0) {
          command = word + " ";
        }
      }
      const std::string prefix = option.substr(0, option.size() - 1);
      // The prefix lacks just the last letter. Other options may share it, hence a search in the
      // output; the line break keeps a longer option from passing for this one.
      EXPECT_THAT(complete(program.name, command + prefix), HasSubstr(option + "\n"));
    }
  }
  EXPECT_EQ(complete("quillmoor-publish", "ver"), "verify\n");
  EXPECT_EQ(complete("quillmoor-publish", "-q ver"), "verify\n") << "after a leading flag, still a command";
  // With an empty COMPREPLY, printf still prints its format once, so no offers show up as a single
  // line break.
  EXPECT_EQ(complete("quillmoor-launcher", "--limit-rate 2"), "\n");  // a value of its own: nothing to offer
  // A folder after --install-dir, never a file.
  const std::string folders = complete("quillmoor-launcher", "--install-dir /us");
  EXPECT_THAT(folders, HasSubstr("/usr\n"));
  // "/etc/host" is a prefix of a file's name, which ordinary file completion would offer here.
  EXPECT_THAT(complete("quillmoor-launcher", "--install-dir /etc/host"), ::testing::Not(HasSubstr("/etc/hostname")));
}

// The values the launcher's options take, and only the options of the publisher's command
// the line names.
TEST(Completion, BashOffersValuesAndEachCommandsOwnOptions) {
  const testing::TempDir here;
  // Runs the completion as the test above does, but splits the output into a list. Comparing lists
  // checks the order of the offers too and that nothing else is offered.
  const auto complete = [&](const std::string& name, const std::string& words) {
    std::string function = "_" + name;
    std::replace(function.begin(), function.end(), '-', '_');
    const auto completed = testing::runCommand(
        "cd '" + here.path().string() + "' && bash -c 'source \"" + completion(name) + "\"; COMP_WORDS=(" + name + " " +
        words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " + function + "; printf \"%s\\n\" \"${COMPREPLY[@]}\"'");
    std::vector<std::string> offered;
    std::istringstream lines(completed.output);
    for (std::string line; std::getline(lines, line);) {
      // Drops the blank line printf writes when there are no offers, so that case becomes an empty
      // list.
      if (!line.empty()) offered.push_back(line);
    }
    return offered;
  };
  using Words = std::vector<std::string>;
  // An empty last word, for what follows a complete one.
  EXPECT_EQ(complete("quillmoor-launcher", "--state \"\""),
            (Words{"ready", "checking", "downloading", "error", "offline"}));
  EXPECT_EQ(complete("quillmoor-launcher", "--state do"), Words{"downloading"});
  EXPECT_EQ(complete("quillmoor-launcher", "--lang \"\""), (Words{"en", "ru"}));
  // The help names every state it offers.
  const auto values = launcherOptionValues();
  for (const std::string& state : values.at("--state")) EXPECT_THAT(launcherHelp(), HasSubstr(state));

  const std::vector<std::string> commands = publishCommandNames();
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(complete("quillmoor-publish", command + " --"), publishOptionNames(command));
    // Neither a flag before the command nor an argument after it may change whose options are
    // offered.
    EXPECT_EQ(complete("quillmoor-publish", "--json " + command + " store --"), publishOptionNames(command));
  }
  EXPECT_EQ(complete("quillmoor-publish", "--"), publishOptionNames(""));
  // The "1" is the value of --game-version. Were it taken for the first plain word, the script
  // would look for a command of that name instead of offering the options of a publish.
  EXPECT_EQ(complete("quillmoor-publish", "--game-version 1 --"), publishOptionNames(""));
  EXPECT_EQ(complete("quillmoor-publish", "-q --"), publishOptionNames("")) << "no command yet: a publish";
  EXPECT_EQ(complete("quillmoor-publish", "prune --k"), Words{"--keep"});
  // "--keep" belongs to prune, so verify has nothing that starts with "--k".
  EXPECT_EQ(complete("quillmoor-publish", "verify --k"), Words{});
  EXPECT_EQ(complete("quillmoor-publish", "--r"), Words{"--replace-app"});
  // The help's commands are the parser's.
  std::vector<std::string> listed;
  // The loop's range is a data member of the returned HelpText, which keeps the whole temporary
  // alive until the loop ends.
  for (const HelpSection& section : parseHelp(publishUsage()).sections) {
    if (section.title != "Commands") continue;
    for (const HelpBlock& block : section.blocks) listed.push_back(block.term);
  }
  // Order counts here as well: the help must list the commands in the parser's order.
  EXPECT_EQ(listed, commands);
}

// A page is dated by the build's SOURCE_DATE_EPOCH, so that a package built again is the
// same; without one, by the day it was made.
TEST(Manual, ThePageIsDatedByTheBuildsSourceDate) {
  const testing::TempDir dir;
  // Makes a page with the given epoch argument and returns its text up to the end of the .TH line,
  // the one that carries the date. The page is removed after each call, so a later call cannot
  // read an earlier page.
  const auto pageDatedBy = [&](const std::string& epoch) {
    const std::string out = (dir / "page.1").string();
    const auto made = testing::runCommand("'" QUILL_MANUAL_TOOL "' man publish 1.0 " + epoch +
                                          " '" QUILL_SOURCE_DIR "/docs/man/quillmoor-publish.more' '" + out + "'");
    EXPECT_EQ(made.status, 0) << made.output;
    // After a failed run there may be no file to read; the empty text then fails the caller's
    // check beside the tool's own output.
    const std::string text = made.status == 0 ? readFile(out) : "";
    std::filesystem::remove(out);
    return text.substr(0, text.find('\n', text.find(".TH")));
  };
  // 1700000000 seconds fall on 14 November 2023 in UTC. The match is at the end because other
  // lines may come before .TH.
  EXPECT_THAT(pageDatedBy("1700000000"), ::testing::EndsWith(".TH QUILLMOOR-PUBLISH 1 \"2023-11-14\" "
                                                             "\"quillmoor\\-publish 1.0\" \"User Commands\""));
  // Zero is a real date, the first day of the epoch, and must not be treated as if none were
  // given.
  EXPECT_THAT(pageDatedBy("0"), HasSubstr(" \"1970-01-01\" "));
  // The first ten characters of the UTC text are the date, as in "2023-11-14". The argument
  // "today" is how the tool is told that there is no epoch.
  const std::string today = utcTimeText(secondsOf(std::chrono::system_clock::now())).substr(0, 10);
  EXPECT_THAT(pageDatedBy("today"), HasSubstr(" \"" + today + "\" "));
  const auto refused = testing::runCommand("'" QUILL_MANUAL_TOOL "' man publish 1.0 yesterday '" QUILL_SOURCE_DIR
                                           "/docs/man/quillmoor-publish.more' '" +
                                           (dir / "page.1").string() + "'");
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.output, HasSubstr("SOURCE_DATE_EPOCH is not a number of seconds: \"yesterday\""));
  // The built pages carry a date too.
  for (const Program& program : programs()) {
    EXPECT_THAT(readFile(page(program.name)),
                ::testing::ContainsRegex(".TH [A-Z-]+ 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" "));
  }
}

TEST(Readme, NamesEveryOptionVariableAndFolder) {
  const std::string readme = readFile(std::string(QUILL_SOURCE_DIR) + "/README.md");
  // Its copy of the launcher's --help is the program's own.
  EXPECT_THAT(readme, HasSubstr("```\n" + launcherHelp() + "```"));
  for (const KnownOption& option : launcherOptions()) {
    // The search stops after the name, without a closing backtick, because a row may go on with
    // the option's value.
    EXPECT_THAT(readme, HasSubstr("| `" + std::string(option.name))) << "no row for " << option.name;
  }
  for (const std::string& option : publishOptionNames()) EXPECT_THAT(readme, HasSubstr(option));
  // Every variable of the help's environment section has a row of its own.
  for (const HelpSection& section : parseHelp(launcherHelp()).sections) {
    if (section.title != "Environment") continue;
    for (const HelpBlock& block : section.blocks) {
      std::string_view names = block.term;
      // One term may name several variables: "A, B" gives "A", then skips the comma and the space
      // to give "B", and finding no further comma ends the loop.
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
      // The line break before and the space after the name make it match a whole entry: "src/app "
      // is not satisfied by a line about a longer folder name.
      EXPECT_THAT(readme, HasSubstr("\nsrc/" + entry.path().filename().string() + " "));
    }
  }
}

}  // namespace
}  // namespace quill
