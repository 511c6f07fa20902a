/*
 * Turns the tool's arguments into a PublishCommand, or throws UsageError with one line that says
 * why not. The table toolOptions drives it: the same entries tell the parser which command takes
 * an option and how to keep its value, and give the help its text. parsePublishCommand answers
 * --help and --version, finds the command word, has split part options from other arguments, and
 * passes them to that command's read function, which checks what must be given and what goes
 * together. Nothing here touches the disk, so paths are kept without a look at whether they exist.
 */
#include "publish/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "chunking/cdc.h"
#include "formats/store_channels.h"
#include "formats/store_extension.h"
#include "platform/file_system_facts.h"
#include "platform/known_options.h"
#include "platform/utf8_path.h"
#include "publish/command_words.h"

namespace quill {
namespace {

// The whole text must be the number: from_chars skips no spaces and takes no plus sign, and the
// test of `end` refuses "12x". A value too large for 64 bits comes back as an error and is refused
// too. A minus sign is accepted, so options with a lower bound check it themselves.
std::int64_t number(const std::string& option, const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw UsageError(option + " takes a whole number, not \"" + text + "\"");
  }
  return value;
}

// "30d", "12h": a whole number of seconds, minutes, hours, days or weeks, up to a century.
std::chrono::seconds duration(const std::string& option, const std::string& text) {
  // 36,525 days of 86,400 seconds are 3,155,760,000 seconds, more than 32 bits hold, hence the
  // 64-bit factor.
  constexpr std::int64_t century = std::int64_t{36'525} * 86'400;
  const std::string problem = option + " takes a time such as 30d or 12h (a whole number and s, m, h, d or w), not \"" +
                              text + "\"";
  // Two characters are the least that hold a digit and a unit. The first must be 1 to 9, which
  // refuses "0d", "-3d" and "030d" before anything is parsed.
  if (text.size() < 2 || text.front() < '1' || text.front() > '9') throw UsageError(problem);
  std::int64_t count = 0;
  // Stops before the last character, the unit. Parsing must reach exactly this point, so "3.5h"
  // and "10 d" are refused.
  const char* end = text.data() + text.size() - 1;
  const auto [stop, error] = std::from_chars(text.data(), end, count);
  if (error != std::errc() || stop != end) throw UsageError(problem);
  std::int64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86'400;
      break;
    case 'w':
      unit = 604'800;
      break;
    default:
      throw UsageError(problem);
  }
  // Divides the limit rather than multiplying the count, which could overflow. For days the
  // quotient is 36,525, so "36525d" passes and "36526d" is refused; for weeks it rounds down to
  // 5217.
  if (count > century / unit) throw UsageError(option + " is longer than a century: \"" + text + "\"");
  return std::chrono::seconds(count * unit);
}

// "64K", "2M", "4096": a number of bytes, with K (KiB) or M (MiB) after it, from 1 to `most`.
std::int64_t byteSize(const std::string& option, const std::string& text, std::int64_t most) {
  const std::string problem =
      option + " takes a size such as 64K or 2M (a whole number of bytes, or K or M after it), not \"" + text + "\"";
  // The shift is the unit: "64K" gives the digits "64" and a shift of 10, which makes 65,536
  // bytes. The suffix must be upper case; in "64k" the letter stays among the digits and is
  // refused below.
  const int shift = text.ends_with('K') ? 10 : text.ends_with('M') ? 20 : 0;
  const std::string digits = shift == 0 ? text : text.substr(0, text.size() - 1);
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // A lone "K" leaves no digits, and zero or a negative count is no size.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || count < 1)
    throw UsageError(problem);
  // Compared before shifting, so a huge count cannot overflow. With a limit of 16 MiB and K, `most
  // >> shift` is 16,384: "16384K" passes and "16385K" does not. The message gives the limit in
  // whole MiB, so `most` should be a multiple of that.
  if (count > (most >> shift))
    throw UsageError(option + " is at most " + std::to_string(most >> 20) + "M, not \"" + text + "\"");
  return count << shift;
}

// Looks for the exact argument anywhere in the list, without regard to whether it stands where an
// option's value would.
bool has(const std::vector<std::string>& arguments, std::string_view flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

// A zstd level: 1 to 19.
int zstdLevel(const std::string& option, const std::string& value) {
  // The range is checked on the 64-bit value, before the cast: 4294967299 would otherwise shrink
  // to 3 and pass for a level.
  const std::int64_t level = number(option, value);
  if (level < 1 || level > 19) throw UsageError(option + " is from 1 to 19, not " + value);
  return static_cast<int>(level);
}

using Action = PublishCommand::Action;

// Which commands take an option: a bit for each.
using Commands = unsigned;
// Sets one bit for each action, at the position of its enumerator: actions numbered 0 and 1 would
// give 1 | 2 = 3. The enumerators must stay below the number of bits in `unsigned`. An empty list
// does not compile, so an option cannot belong to no command by mistake.
constexpr Commands by(std::same_as<Action> auto... actions) {
  return ((Commands{1} << static_cast<unsigned>(actions)) | ...);
}
constexpr Commands publishing = by(Action::publish);
constexpr Commands everyCommand =
    by(Action::publish, Action::resign, Action::prune, Action::verify, Action::upload, Action::keygen);
// All the commands but keygen, which therefore does not know --json.
constexpr Commands reporting = by(Action::publish, Action::resign, Action::prune, Action::verify, Action::upload);

// The commands a first argument names; arguments that name none are a publish.
struct NamedCommand {
  std::string_view name;
  Action action;
};
// The parser, the help's prefixes and the list of command names all read this table. A command
// added here also needs a case in the switch of parsePublishCommand, and its text in usageHelp and
// commandsHelp, which are written by hand.
constexpr std::array namedCommands = {NamedCommand{"resign", Action::resign}, NamedCommand{"prune", Action::prune},
                                      NamedCommand{"verify", Action::verify}, NamedCommand{"upload", Action::upload},
                                      NamedCommand{"keygen", Action::keygen}};

// When a publish reads an option: the request's own first, then the copies' and packs',
// then the patches', the rules of each step checked before the next step reads anything
// (a publish without --build is refused as such, whatever its --compress-level says).
enum class Step { request, copiesAndPacks, patches };

// One option of the tool, all that the parser, the known-option check and the help know
// of it.
struct ToolOption {
  // With its leading dashes, as it is compared with what was typed.
  std::string_view name;
  // Emptiness is what makes an option a flag: split then does not take the next argument as its
  // value, and knownTo reports it as taking none.
  std::string_view value;  // its value as the help calls it ("N"); none for a flag, which takes none
  // An option outside the chosen command's set is left out of what knownTo gives to the check in
  // split.
  Commands commands;       // the commands that take it
  // How the command keeps what it says, refusing a value it cannot take (`option` is
  // its name, for the message); none for --help and --version, answered before any
  // option is read.
  void (*store)(PublishCommand& command, const std::string& option, const std::string& value);
  // Its text in the help's options, "\n" between its lines. An option that one command
  // alone takes, other than the publish, is listed with that command's name first.
  std::string_view help;
  // Only readPublish reads the later two steps. An option that another command takes must keep the
  // default, or that command would accept it and then pass over it silently.
  Step step = Step::request;
};

// In the order the help lists them, which is also the order in which the nearest of two
// equally near options is named on a mistake.
constexpr ToolOption toolOptions[] = {
    {"--game-version", "TEXT", publishing, [](auto& to, auto&, auto& value) { to.request.version = value; },
     "the build's version as players see it, e.g. 0.3.0"},
    {"--build", "N", publishing, [](auto& to, auto& option, auto& value) { to.request.build = number(option, value); },
     "the build number"},
    {"--protocol", "N", publishing,
     [](auto& to, auto& option, auto& value) { to.request.protocol = number(option, value); },
     "the manifest's protocol number"},
    {"--min-launcher", "N", publishing,
     [](auto& to, auto& option, auto& value) { to.request.minLauncher = number(option, value); },
     "launchers older than N refuse this build"},
    {"--launcher", "ZIP", publishing,
     [](auto& to, auto&, auto& value) { to.request.launcherArchive = pathFromUtf8(value); },
     "also publish this launcher archive..."},
    {"--launcher-version", "N", publishing,
     [](auto& to, auto& option, auto& value) { to.request.launcherVersion = number(option, value); },
     "...as launcher version N"},
    {"--sign-key", "KEYFILE", by(Action::publish, Action::resign),
     [](auto& to, auto&, auto& value) {
       // The action is set before any option is read, so it can choose the target here. The table
       // lets only publish and resign reach this function, which is why the other branch can mean
       // publish.
       if (to.action == Action::resign) {
         to.resign.signKey = pathFromUtf8(value);
       } else {
         to.request.signKey = pathFromUtf8(value);
       }
     },
     "sign the manifest (manifest.json.sig) with this private key"},
    {"--valid-for", "TIME", by(Action::publish, Action::resign),
     [](auto& to, auto& option, auto& value) {
       // Parsed before the branch, so both commands accept the same times and refuse the others
       // with the same message.
       const std::chrono::seconds time = duration(option, value);
       if (to.action == Action::resign) {
         to.resign.validFor = time;
       } else {
         to.request.validFor = time;
       }
     },
     "the signature expires after TIME (such as 30d or 12h: s, m, h, d, w);\n"
     "launchers refuse the manifest from then on until it is re-signed"},
    {"--allow-rollback", "", publishing, [](auto& to, auto&, auto&) { to.request.allowRollback = true; },
     "mark the build as deliberately older than one published before\n"
     "(needs --valid-for: the mark ends when the manifest expires)"},
    {"--replace-app", "", publishing, [](auto& to, auto&, auto&) { to.request.replaceApp = true; },
     "publish even when the store's current build is another application\n"
     "folder: players' game is replaced by this one"},
    {"--channel", "NAME", by(Action::publish, Action::resign),
     [](auto& to, auto& option, auto& value) {
       // Checked before it is kept, because the name becomes a folder of the store. The fault text
       // continues the sentence begun here.
       if (const auto fault = channelNameFault(value)) {
         throw UsageError(option + " takes a channel name, and \"" + value + "\" " + *fault);
       }
       if (to.action == Action::resign) {
         to.resign.channel = value;
       } else {
         to.request.channel = value;
       }
     },
     "publish into (resign: re-sign only) channel NAME of the store: up to\n"
     "32 lower-case letters, digits and -; default is the store's root,\n"
     "which is all that launchers that know no channels read"},
    {"--compress-level", "N", publishing,
     [](auto& to, auto& option, auto& value) { to.request.extension.level = zstdLevel(option, value); },
     "the zstd level of the store extension's compressed copies and packs,\n"
     "1 to 19 (3)",
     Step::copiesAndPacks},
    {"--no-compress", "", publishing, [](auto& to, auto&, auto&) { to.request.extension.compress = false; },
     "write no compressed copies of files and chunks, and store packs\n"
     "uncompressed",
     Step::copiesAndPacks},
    {"--pack-size", "SIZE", publishing,
     [](auto& to, auto& option, auto& value) {
       // The upper bound is the size that ChangePacks lets no pack grow past when it adds a
       // member, so a target can be reached within it.
       to.request.extension.packSize = byteSize(option, value, largestCarriedPiece);
     },
     "a pack of small files closes once it holds SIZE bytes (2M; a whole\n"
     "number, or K or M after it; at most 16M)",
     Step::copiesAndPacks},
    {"--pack-below", "SIZE", publishing,
     [](auto& to, auto& option, auto& value) {
       to.request.extension.packBelow = byteSize(option, value, CDC::chunkFilesFrom);
     },
     "files smaller than SIZE go into packs (64K; at most 8M)", Step::copiesAndPacks},
    {"--no-packs", "", publishing, [](auto& to, auto&, auto&) { to.request.extension.packs = false; },
     "put no files into packs", Step::copiesAndPacks},
    {"--patches-from", "N", publishing,
     [](auto& to, auto& option, auto& value) {
       // number lets zero and negative values through, so the lower bound is checked here. The
       // value is stored first, but the throw abandons the whole command, so no caller sees a
       // refused one.
       to.request.extension.patchesFrom = number(option, value);
       if (to.request.extension.patchesFrom < 1)
         throw UsageError("--patches-from needs at least 1; --no-patches makes none");
     },
     "make patches of the pieces that changed against each of the newest\n"
     "N other builds in the store's history (3)",
     Step::patches},
    {"--patch-level", "N", publishing,
     [](auto& to, auto& option, auto& value) { to.request.extension.patchLevel = zstdLevel(option, value); },
     "the zstd level of the patches, 1 to 19 (9; higher is smaller and\n"
     "slower)",
     Step::patches},
    {"--no-patches", "", publishing, [](auto& to, auto&, auto&) { to.request.extension.patches = false; },
     "make no patches; with --no-compress and --no-packs too, the\n"
     "manifest carries no store extension",
     Step::patches},
    {"--keep", "N", by(Action::prune),
     [](auto& to, auto& option, auto& value) {
       // As with --patches-from, the bound is checked after storing: "--keep 0" throws and the
       // command is dropped.
       to.prune.keep = number(option, value);
       if (to.prune.keep < 1) throw UsageError("--keep needs at least 1");
     },
     "keep the newest N builds and the current one"},
    {"--dry-run", "", by(Action::prune), [](auto& to, auto&, auto&) { to.prune.dryRun = true; },
     "only list what would go"},
    {"--public-key", "KEYFILE", by(Action::verify),
     [](auto& to, auto&, auto& value) { to.verify.publicKey = pathFromUtf8(value); },
     "check manifest.json.sig with this public key (keygen's .pub)"},
    {"--no-verify", "", by(Action::upload), [](auto& to, auto&, auto&) { to.upload.verify = false; },
     "do not verify the store first"},
    {"--json", "", reporting, [](auto& to, auto&, auto&) { to.output.json = true; },
     "print one JSON object on standard output at the end instead of the\n"
     "summary lines, and steps on standard error (its keys are below)"},
    {"--quiet", "", everyCommand, [](auto& to, auto&, auto&) { to.output.quiet = true; },
     "print only errors (and verify's problems); -q is the same"},
    {"--help", "", everyCommand, nullptr, "print this help and exit"},
    {"--version", "", publishing, nullptr, "print the tool's version and exit"},
};

// Where an option's text starts in the help, after the two spaces its line starts with.
constexpr std::size_t helpColumn = 24;
// Checked while compiling, for each entry: "--public-key KEYFILE" takes 12 + 1 + 7 = 20 characters
// and 22 with its two spaces, which fits in 24. Without this, a longer term would make the
// subtraction in optionsHelp wrap round to an enormous number of spaces. An option that does not
// fit needs a larger helpColumn.
static_assert(std::ranges::all_of(toolOptions,
                                  [](const ToolOption& option) {
                                    const std::size_t value = option.value.empty() ? 0 : 1 + option.value.size();
                                    return option.name.size() + value + 2 <= helpColumn;
                                  }),
              "an option's name and value leave two spaces before its text (where the manual finds it)");

// The options `action` takes, in the table's order.
std::vector<KnownOption> knownTo(Action action) {
  // The names are views of the table's literals, so the list may outlive this call. Its second
  // field says whether the option takes a value.
  std::vector<KnownOption> known;
  for (const ToolOption& option : toolOptions) {
    if (option.commands & by(action)) known.push_back({option.name, !option.value.empty()});
  }
  return known;
}

// The options (each with its value, a flag's empty) and the other arguments, in order,
// once every option is known to be one that `action` takes.
struct SplitArguments {
  struct Given {
    // Points into toolOptions, which lasts as long as the program.
    const ToolOption* option;
    std::string value;
  };
  std::vector<Given> options;
  std::vector<std::string> positional;

  // Tells whether the option was typed, which its stored value cannot: "--compress-level 3" may
  // leave the same settings as no option at all. The name is given with its dashes.
  bool given(std::string_view name) const {
    return std::any_of(options.begin(), options.end(), [&](const Given& entry) { return entry.option->name == name; });
  }
};
SplitArguments split(const std::vector<std::string>& arguments, Action action) {
  // The program's name stands first, as in the arguments that main receives.
  std::vector<std::string> withProgram{"quillmoor-publish"};
  withProgram.insert(withProgram.end(), arguments.begin(), arguments.end());
  // Must stay before the loop: the search below dereferences what it finds, and only this check
  // ensures that it finds something.
  if (const auto unknown = unknownOptionIn(withProgram, knownTo(action))) throw UsageError(*unknown);
  SplitArguments split;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // An argument that does not start with two dashes is positional, unless an option before it
    // has already taken it as its value.
    if (!argument.starts_with("--")) {
      split.positional.push_back(argument);
      continue;
    }
    // Without an "=" the position is npos, and the substring is then the whole argument.
    const std::size_t equals = argument.find('=');
    const std::string_view name = std::string_view(argument).substr(0, equals);
    // One of the table's: the check above knows every option.
    const ToolOption& option = *std::find_if(std::begin(toolOptions), std::end(toolOptions),
                                             [&](const ToolOption& known) { return known.name == name; });
    std::string value;
    // Only the first "=" separates: "--game-version=a=b" has the value "a=b". An empty value after
    // it, as in "--build=", is kept as such and left for the option's own function to judge.
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (!option.value.empty()) {
      // The next argument is taken as the value whatever it looks like, and moving `i` on keeps it
      // from being read again as an option or a path.
      if (i + 1 >= arguments.size()) throw UsageError(argument + " needs a value");
      value = arguments[++i];
    }
    split.options.push_back({&option, std::move(value)});
  }
  return split;
}

// Has the command keep what the options of `step` say, in the order they were given.
void read(const SplitArguments& parts, PublishCommand& command, Step step = Step::request) {
  // An option given twice is stored twice, so the last one holds: "--build 3 --build 4" publishes
  // build 4. Both values are still checked, and a wrong first one is refused. Options without a
  // store function are skipped.
  for (const auto& [option, value] : parts.options) {
    if (option->step == step && option->store) option->store(command, std::string(option->name), value);
  }
}

// Checks the request before the store extension's settings, so the order of these checks decides
// which of several mistakes is reported.
void readPublish(const SplitArguments& parts, PublishCommand& command) {
  PublishRequest& request = command.request;
  read(parts, command, Step::request);
  // An expiry means something only under a signature, and a rollback mark that never
  // expired could be replayed for ever.
  if (request.validFor && !request.signKey)
    throw UsageError("--valid-for needs --sign-key: an expiry counts only when signed");
  // Together with the check above, a rollback mark also needs a key: alone it is refused here for
  // want of --valid-for, and once that is given without --sign-key, the check above refuses it.
  if (request.allowRollback && !request.validFor) {
    throw UsageError("--allow-rollback needs --valid-for: a rollback mark counts only until its manifest expires");
  }
  // Asks what was typed, not what the fields hold, since a number's field does not show whether it
  // was ever set.
  if (!parts.given("--game-version") || !parts.given("--build"))
    throw UsageError("--game-version and --build are required");
  // Unequal means that one of the pair came without the other; both or neither pass.
  if (request.launcherArchive.has_value() != parts.given("--launcher-version")) {
    throw UsageError("--launcher and --launcher-version go together");
  }
  if (parts.positional.size() != 2) throw UsageError("APP_DIR and STORE_DIR are required");
  request.appDir = pathFromUtf8(parts.positional[0]);
  request.storeDir = pathFromUtf8(parts.positional[1]);
  // The store extension's options; each may be given only while what it sets is on.
  const ExtensionSettings& settings = request.extension;
  // `settings` refers to the request's own settings, so the checks below see what this call
  // stores.
  read(parts, command, Step::copiesAndPacks);
  // Looks at the final settings once the step is read, so the contradiction is found in whichever
  // order the two options were typed.
  if (parts.given("--compress-level") && !settings.compress) {
    throw UsageError("--compress-level and --no-compress contradict each other");
  }
  if ((parts.given("--pack-size") || parts.given("--pack-below")) && !settings.packs) {
    throw UsageError("--pack-size and --pack-below need packs; --no-packs turns them off");
  }
  // Read last: in "--no-packs --pack-size 4M --patch-level 99" the packs' contradiction is
  // reported, and the level is not looked at.
  read(parts, command, Step::patches);
  if ((parts.given("--patches-from") || parts.given("--patch-level")) && !settings.patches) {
    throw UsageError("--patches-from and --patch-level need patches; --no-patches turns them off");
  }
}

// --keep has no default to fall back on, since it decides what is removed from the store.
void readPrune(const SplitArguments& parts, PublishCommand& command) {
  read(parts, command);
  if (!parts.given("--keep")) throw UsageError("prune needs --keep N");
  if (parts.positional.size() != 1) throw UsageError("prune needs STORE_DIR");
  command.prune.store = pathFromUtf8(parts.positional[0]);
}

void readResign(const SplitArguments& parts, PublishCommand& command) {
  read(parts, command);
  // Both are needed because the command exists to give a manifest a new expiry, and an expiry
  // counts only under a signature. --channel stays optional.
  if (!parts.given("--sign-key") || !parts.given("--valid-for")) {
    throw UsageError("resign needs --sign-key KEYFILE and --valid-for TIME");
  }
  if (parts.positional.size() != 1) throw UsageError("resign needs STORE_DIR");
  command.resign.store = pathFromUtf8(parts.positional[0]);
}

void readUpload(const SplitArguments& parts, PublishCommand& command) {
  if (parts.positional.size() != 2) throw UsageError("upload needs STORE_DIR and REMOTE");
  command.upload.store = pathFromUtf8(parts.positional[0]);
  // Kept as text and not made a path: it names an rclone remote, which need not follow this
  // system's rules for file names.
  command.upload.remote = parts.positional[1];
  read(parts, command);
}

// The number of paths is checked before the options are read, so a missing STORE_DIR is reported
// ahead of a fault in an option's value.
void readVerify(const SplitArguments& parts, PublishCommand& command) {
  if (parts.positional.size() != 1) throw UsageError("verify needs STORE_DIR");
  command.verify.store = pathFromUtf8(parts.positional[0]);
  read(parts, command);
}

void readKeygen(const SplitArguments& parts, PublishCommand& command) {
  if (parts.positional.size() != 1) throw UsageError("keygen needs KEYFILE");
  // This is the private key's file; the public one's name is made from it by adding ".pub", as the
  // help says.
  command.keyFile = pathFromUtf8(parts.positional[0]);
  read(parts, command);
}

// The help's parts: its forms and summary, its options, its commands and exit statuses.
constexpr std::string_view usageHelp =
    "Usage: quillmoor-publish --game-version TEXT --build N [--protocol N] [--min-launcher N]\n"
    "                         [--launcher ZIP --launcher-version N] [--sign-key KEYFILE]\n"
    "                         [--valid-for TIME [--allow-rollback]] [--replace-app]\n"
    "                         [--channel NAME] [--compress-level N | --no-compress]\n"
    "                         [--pack-size SIZE] [--pack-below SIZE] [--no-packs]\n"
    "                         [--patches-from N] [--patch-level N | --no-patches] APP_DIR STORE_DIR\n"
    "       quillmoor-publish resign --sign-key KEYFILE --valid-for TIME [--channel NAME] STORE_DIR\n"
    "       quillmoor-publish prune --keep N [--dry-run] STORE_DIR\n"
    "       quillmoor-publish verify [--public-key KEYFILE.pub] STORE_DIR\n"
    "       quillmoor-publish upload [--no-verify] STORE_DIR REMOTE\n"
    "       quillmoor-publish keygen KEYFILE\n"
    "Publishes the game application folder APP_DIR as one build into the update store STORE_DIR.\n";

// Where files carry no executable bit, which files players start is said by their place.
constexpr std::string_view executablesHelp =
    executableBits ? ""
                   : "Windows files carry no executable bit: every regular file directly in Contents/MacOS\n"
                     "is published as executable, and no other.\n";

// The help's options, each with its text in a column of its own.
std::string optionsHelp() {
  std::string help = "Options:\n";
  for (const ToolOption& option : toolOptions) {
    const std::string term = std::string(option.name) + (option.value.empty() ? "" : " " + std::string(option.value));
    // Pads the term to the text's column: "--build N" has 9 characters and gets 15 spaces, which
    // with the two in front puts its text after 26 characters.
    help += "  " + term + std::string(helpColumn - term.size(), ' ');
    for (const NamedCommand& command : namedCommands) {
      // Holds when the option's set is exactly this one command: --keep gets "prune: " in front,
      // while --sign-key, which publish and resign share, gets nothing.
      if (option.commands == by(command.action)) help += std::string(command.name) + ": ";
    }
    for (const char c : option.help) {
      help += c;
      // Indents the next line by 2 + 24 = 26 spaces, so that it starts under the first. The
      // table's texts hold bare line breaks and need not know the column.
      if (c == '\n') help += std::string(2 + helpColumn, ' ');
    }
    help += '\n';
  }
  return help +
         "A value may also be joined with \"=\", as in --build=12. --json and --quiet may also come\n"
         "before the command, as in -q verify STORE_DIR.\n"
         "A publish also writes a store extension, which launchers may use instead of plain objects\n"
         "(compressed copies of files and chunks where zstd saves an eighth, small files in packs, and\n"
         "patches of changed pieces against earlier builds where they save a quarter).\n"
         "\n";
}

constexpr std::string_view commandsHelp =
    "Commands:\n"
    "  resign                  renew the current manifest's expiry and signature, of every\n"
    "                          channel unless --channel is given; builds and objects stay\n"
    "  prune                   remove the objects that, in no channel, either the newest N builds\n"
    "                          or the current one use (their store extensions' objects stay\n"
    "                          with them)\n"
    "  verify                  read every object and manifest of the store and print each problem\n"
    "                          on a line of its own: an object missing, damaged or of the wrong\n"
    "                          size, a manifest that does not decode, an expired manifest, a\n"
    "                          store extension a launcher would ignore or an object of it that\n"
    "                          does not decode to its pieces (a patch, against its references),\n"
    "                          and (with --public-key) a signature that is not the key's\n"
    "  upload                  copy the store to an rclone remote (S3, GCS, Azure, B2, SFTP,\n"
    "                          WebDAV...): the objects first (the plain ones, then the store\n"
    "                          extension's), then each channel's history entry, signatures and\n"
    "                          manifest, manifest.json last; it verifies the store first and\n"
    "                          uploads nothing when it finds a problem\n"
    "  keygen                  write a new signing key to KEYFILE (private, mode 0600) and\n"
    "                          KEYFILE.pub (public, for the launcher's build setting\n"
    "                          QUILL_TRUSTED_KEYS)\n"
    "\n"
    "JSON report:\n"
    "  every command           command, ok (false when it failed or verify found a problem),\n"
    "                          seconds; error, the message, when it failed\n"
    "  publish                 app, version, build, channel (with --channel), files, bytes,\n"
    "                          newObjects, newBytes, unchanged (the store already published\n"
    "                          exactly this), expires (with --valid-for), extension (when one\n"
    "                          was written: copies, copiesSaving, packs, packedFiles,\n"
    "                          packsSaving, patches, patchesAgainst, patchesAgainstDefault (a\n"
    "                          channel's, against the default channel), patchesSaving,\n"
    "                          changePacks, changedPieces)\n"
    "  resign                  app, version, build, channel, expires; channels, the same of each\n"
    "                          other channel re-signed\n"
    "  prune                   dryRun, objects and bytes removed (or that would be),\n"
    "                          removedObjects (each with its digest and size), droppedBuilds\n"
    "                          (their history entries removed), keptBuilds; channels (each\n"
    "                          with its channel, droppedBuilds and keptBuilds) in a store\n"
    "                          with channels\n"
    "  verify                  objects, manifests, problems, notes\n"
    "  upload                  remote, build, verified, objects (found on the remote),\n"
    "                          uploaded (what was sent after the objects, in order);\n"
    "                          problems when the check found some\n"
    "Sizes are bytes, times UTC (2027-01-16T12:00:00Z), seconds the command's time.\n"
    "\n"
    "Exit statuses:\n"
    "  0    done (verify: no problem found)\n"
    "  1    nothing was published, pruned, re-signed or uploaded (the reason is printed),\n"
    "       or verify found a problem\n"
    "  2    usage error: one line says why, and nothing was done\n";

}  // namespace

std::string publishUsage() {
  // Puts the parts together in reading order. The paragraph about executables is empty where files
  // carry executable bits, and the line break after it then alone parts the summary from the
  // options.
  return std::string(usageHelp) + std::string(executablesHelp) + "\n" + optionsHelp() + std::string(commandsHelp);
}

std::vector<std::string> publishOptionNames() {
  std::vector<std::string> names;
  // Covers the options of all commands, in the table's order and each once, however many commands
  // take it.
  for (const ToolOption& option : toolOptions) names.emplace_back(option.name);
  return names;
}

std::vector<std::string> publishOptionNames(std::string_view command) {
  Action action = Action::publish;
  // An empty name stands for a publish, which has no command word. A name that no command has
  // gives an empty list and no exception, so a caller can tell it from a real command, as every
  // command takes at least --quiet and --help.
  if (!command.empty()) {
    const auto named = std::find_if(namedCommands.begin(), namedCommands.end(),
                                    [&](const NamedCommand& candidate) { return candidate.name == command; });
    if (named == namedCommands.end()) return {};
    action = named->action;
  }
  std::vector<std::string> names;
  for (const KnownOption& option : knownTo(action)) names.emplace_back(option.name);
  return names;
}

std::vector<std::string> publishCommandNames() {
  std::vector<std::string> names;
  for (const NamedCommand& named : namedCommands) names.emplace_back(named.name);
  return names;
}

// The literals are joined while compiling, so the build must define QUILL_PROJECT_VERSION as a
// quoted string.
std::string publishVersionText() { return "quillmoor-publish " QUILL_PROJECT_VERSION "\n"; }

PublishCommand parsePublishCommand(const std::vector<std::string>& arguments) {
  PublishCommand command;
  // Comes before every other check, so that help is given even when the rest of the line is wrong.
  // It also wins where it stands in a value's place, as in "--game-version --help".
  if (has(arguments, "--help")) {
    command.action = Action::help;
    return command;
  }
  std::vector<std::string_view> commandWordList;
  for (const NamedCommand& named : namedCommands) commandWordList.push_back(named.name);
  // The command is not known yet, so the options of all commands are passed on; which of them the
  // command takes is checked later, in split.
  std::vector<KnownOption> everyOption;
  for (const ToolOption& option : toolOptions) everyOption.push_back({option.name, !option.value.empty()});
  const CommandWords words = commandWords(arguments, commandWordList, everyOption);
  // Counts only without a command word. After one, as in "verify --version", it goes on to split,
  // where the table has it as an option of publish alone.
  if (!words.command && has(words.rest, "--version")) {
    if (words.rest.size() == 1) {
      command.action = Action::version;
      return command;
    }
    // The game's version used to be "--version TEXT"; publishing under the tool's
    // version flag would be a silent mistake.
    throw UsageError(
        "--version prints the tool's version and takes nothing else; give the game's version with --game-version TEXT");
  }
  // Without a command word `words.command` is empty and equals none of the names, so the search
  // ends at the end of the table and the next line chooses publish.
  const auto named = std::find_if(namedCommands.begin(), namedCommands.end(),
                                  [&](const NamedCommand& candidate) { return words.command == candidate.name; });
  // Set before split and the read functions: split checks the options against it, and the
  // functions stored for --sign-key, --valid-for and --channel choose their target by it.
  command.action = named == namedCommands.end() ? Action::publish : named->action;
  const SplitArguments parts = split(words.rest, command.action);
  switch (command.action) {
    case Action::publish:
      readPublish(parts, command);
      break;
    case Action::resign:
      readResign(parts, command);
      break;
    case Action::prune:
      readPrune(parts, command);
      break;
    case Action::verify:
      readVerify(parts, command);
      break;
    case Action::upload:
      readUpload(parts, command);
      break;
    case Action::keygen:
      readKeygen(parts, command);
      break;
    case Action::help:
    case Action::version:
      break;  // answered above
  }
  return command;
}

}  // namespace quill
