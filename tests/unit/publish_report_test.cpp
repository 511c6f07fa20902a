// The publishing tool as a build pipeline runs it: --json ends each command with one
// object on standard output and nothing else there, --quiet prints only errors, and a
// dry prune lists what would go.
#include <gmock/gmock.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "formats/decode.h"
#include "formats/utc_time.h"
#include "platform/file_io.h"
#include "publish/store_history.h"
#include "support/process.h"
#include "support/published_build.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Runs the publishing tool as a separate process on a small app and checks its exit status, its
// two output streams and the store it leaves. PublishReport makes the app, run() starts the tool
// and returns a ToolRun, and Report parses the JSON object on standard output so a test can ask
// for its fields. Many expected values are read from the store's folder and manifests, which holds
// the report against what is on disk. Each test starts with no store, so it has to publish before
// it can verify, prune, resign or upload.
struct ToolRun {
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// The one JSON object a command printed, read back.
class Report {
 public:
  // A single newline with a closing brace right before it means one line with nothing after the
  // object; parsing covers what comes before. A failed check here does not stop the test, but
  // value() in the accessors throws when a field is absent or of another type.
  explicit Report(const std::string& output) {
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << "one line: " << output;
    EXPECT_TRUE(output.ends_with("}\n")) << output;
    if (parser_.parse(simdjson::padded_string(output)).get(root_) != simdjson::SUCCESS) {
      ADD_FAILURE() << "not JSON: " << output;
    }
  }
  simdjson::dom::element operator[](std::string_view key) const { return root_[key].value(); }
  // The way to ask about a field that may be absent: it looks at the error and does not call
  // value().
  bool has(std::string_view key) const { return root_[key].error() == simdjson::SUCCESS; }
  std::int64_t integer(std::string_view key) const { return root_[key].get_int64().value(); }
  std::string text(std::string_view key) const { return std::string(root_[key].get_string().value()); }
  bool flag(std::string_view key) const { return root_[key].get_bool().value(); }
  std::vector<std::int64_t> integers(std::string_view key) const {
    std::vector<std::int64_t> values;
    const simdjson::dom::array array = root_[key].get_array().value();
    for (const auto value : array) values.push_back(value.get_int64().value());
    return values;
  }
  std::vector<std::string> texts(std::string_view key) const {
    std::vector<std::string> values;
    const simdjson::dom::array array = root_[key].get_array().value();
    for (const auto value : array) values.emplace_back(value.get_string().value());
    return values;
  }

 private:
  // root_ points into the document parser_ owns, so it is good only while parser_ lives and parses
  // nothing else.
  simdjson::dom::parser parser_;
  simdjson::dom::element root_;
};

class PublishReport : public ::testing::Test {
 protected:
  // Makes four files of 10, 5,000, 100,000 and 300,000 bytes, 405,010 in all. The tests expect
  // these numbers, so a change of size here changes them too.
  PublishReport() {
    testing::writeFile(app / "Contents/MacOS/Q", std::string("#!/bin/sh\n"));
    fs::permissions(app / "Contents/MacOS/Q", fs::perms(0755));
    testing::writeFile(app / "Contents/Resources/a.txt", std::string(5000, 'a'));
    testing::writeFile(app / "Contents/Resources/b.txt", std::string(100'000, 'b'));
    changeBuild(1);
  }
  // The build's one large, hardly compressible file, a little changed for each build.
  void changeBuild(int build) {
    // Starts from the same noise every time, so edits do not add up: build 2 has byte 2,000
    // changed and byte 1,000 back as it was, which makes two bytes of difference from build 1. The
    // index has to stay below 300,000, so `build` can be 299 at most.
    std::string noise = testing::randomText(300'000, 9);
    noise[static_cast<std::size_t>(1000 * build)] ^= 1;
    testing::writeFile(app / "Contents/Resources/c.bin", noise);
  }
  ToolRun run(const std::string& arguments) const {
    const fs::path errors = dir / "errors";
    // Standard error goes to a file, written afresh by each run, so the two streams can be checked
    // apart. RCLONE_CONFIG keeps the user's own rclone settings out. The shell splits `arguments`,
    // so callers put single quotes round paths, and a path that contains such a quote would break
    // the command.
    const auto ran = testing::runCommand("(env RCLONE_CONFIG=/dev/null '" QUILL_PUBLISH_EXE "' " + arguments + " 2>'" +
                                         errors.string() + "')");
    return {ran.status, ran.output, readFile(errors)};
  }
  std::string publishArguments(int build) const {
    // There is no command word: the tool publishes when none is given.
    return "--game-version 0." + std::to_string(build) + " --build " + std::to_string(build) + " '" + app.string() +
           "' '" + store.string() + "'";
  }
  // The objects in the store's folder, by name with their sizes.
  std::map<std::string, std::int64_t> storedObjects() const {
    // Throws when the store has no files folder yet, so a publish has to come first. The map sorts
    // by name, the order in which the prune's listing is expected.
    std::map<std::string, std::int64_t> objects;
    for (const auto& entry : fs::directory_iterator(store / "files")) {
      objects.emplace(entry.path().filename().string(), static_cast<std::int64_t>(entry.file_size()));
    }
    return objects;
  }

  testing::TempDir dir;
  fs::path app = dir / "Q.app";
  fs::path store = dir / "store";
};

TEST_F(PublishReport, APublishTellsWhatItWroteAndWhatTheExtensionSaved) {
  const ToolRun first = run("--json " + publishArguments(1));
  ASSERT_EQ(first.status, 0) << first.errors;
  EXPECT_EQ(first.errors, "");
  const Report report(first.output);
  EXPECT_EQ(report.text("command"), "publish");
  EXPECT_TRUE(report.flag("ok"));
  EXPECT_EQ(report.text("app"), "Q.app");
  EXPECT_EQ(report.text("version"), "0.1");
  EXPECT_EQ(report.integer("build"), 1);
  EXPECT_EQ(report.integer("files"), 4);
  EXPECT_EQ(report.integer("bytes"), 10 + 5000 + 100'000 + 300'000);
  // A new store: every object in it is new, the extension's too.
  std::int64_t storedBytes = 0;
  for (const auto& [name, size] : storedObjects()) storedBytes += size;
  EXPECT_EQ(report.integer("newObjects"), std::ssize(storedObjects()));
  EXPECT_EQ(report.integer("newBytes"), storedBytes);
  EXPECT_FALSE(report.flag("unchanged"));
  EXPECT_FALSE(report.has("expires"));
  EXPECT_GE(report["seconds"].get_double().value(), 0.0);
  const auto extension = report["extension"];
  EXPECT_EQ(extension["copies"].get_int64().value(), 1) << "b.txt, which zstd makes small";
  EXPECT_EQ(extension["packs"].get_int64().value(), 1);
  // The script of 10 bytes and a.txt of 5,000 are the packed files; c.bin is noise and gets no
  // copy.
  EXPECT_EQ(extension["packedFiles"].get_int64().value(), 2);
  EXPECT_GT(extension["copiesSaving"].get_int64().value(), 90'000);
  EXPECT_EQ(extension["patches"].get_int64().value(), 0);
  EXPECT_EQ(extension["patchesAgainst"].get_array().size(), 0u);

  // The same build again: nothing new, and the report says the store had it.
  const Report again(run("--json " + publishArguments(1)).output);
  EXPECT_TRUE(again.flag("unchanged"));
  EXPECT_EQ(again.integer("newObjects"), 0);
  EXPECT_EQ(again.integer("newBytes"), 0);

  changeBuild(2);
  const ToolRun second = run(publishArguments(2) + " --json");
  const Report patched(second.output);
  // Only c.bin changed, by two bytes, so one patch against build 1 does instead of most of its
  // 300,000 bytes.
  EXPECT_EQ(patched["extension"]["patches"].get_int64().value(), 1);
  EXPECT_EQ(patched["extension"]["patchesAgainst"].at(0).get_int64().value(), 1);
  EXPECT_GT(patched["extension"]["patchesSaving"].get_int64().value(), 200'000);
  // The text lines say the same, and only without --json.
  const ToolRun text = run(publishArguments(2));
  // This is the second publish of build 2, so there are no new objects, yet the extension's line
  // still counts the patch.
  EXPECT_THAT(text.output,
              ::testing::MatchesRegex("published Q.app 0.2 \\(build 2\\): 4 files, 405010 bytes; 0 new "
                                      "objects, 0 new bytes; the store already published exactly this\n"
                                      "extension: .*, 1 patch against build 1 \\(saving [0-9]+ bytes\\)\n"));
}

TEST_F(PublishReport, SignedBuildsCarryTheirExpiryAndResignRenewsIt) {
  ASSERT_EQ(run("keygen '" + (dir / "k.pem").string() + "'").status, 0);
  // Ends in --valid-for, so each use has to go on with a duration; the blanks at both ends keep
  // the words apart.
  const std::string key = " --sign-key '" + (dir / "k.pem").string() + "' --valid-for ";
  const Report published(run("--json" + key + "30d " + publishArguments(1)).output);
  const Manifest manifest = decodeManifest(readFile(store / "manifest.json"));
  ASSERT_TRUE(manifest.expires);
  EXPECT_EQ(published.text("expires"), utcTimeText(*manifest.expires));

  const ToolRun resigned = run("resign --json" + key + "2d '" + store.string() + "'");
  ASSERT_EQ(resigned.status, 0) << resigned.errors;
  const Report report(resigned.output);
  EXPECT_EQ(report.text("command"), "resign");
  EXPECT_EQ(report.text("app"), "Q.app");
  EXPECT_EQ(report.integer("build"), 1);
  EXPECT_EQ(report.text("expires"), utcTimeText(*decodeManifest(readFile(store / "manifest.json")).expires));
  // The publish was valid for 30 days and the resign for 2, so the two times differ even when both
  // commands run within the same second.
  EXPECT_NE(report.text("expires"), published.text("expires"));
}

TEST_F(PublishReport, ADryPruneListsWhatWouldGoAndThePruneRemovesJustThat) {
  for (const int build : {1, 2, 3}) {
    changeBuild(build);
    // Filled with another letter for each build, 'b' for build 1 up to 'd' for build 3, so that
    // every build has content of its own besides c.bin.
    testing::writeFile(app / "Contents/Resources/level.txt", std::string(9000, static_cast<char>('a' + build)));
    ASSERT_EQ(run(publishArguments(build)).status, 0);
  }
  // What neither build 3 (current and newest) nor build 2 names.
  std::map<std::string, std::int64_t> unused = storedObjects();
  // Taking away everything the kept builds name leaves the unused objects, so what build 1 shares
  // with them, such as b.txt, is not expected to go.
  for (const int build : {2, 3}) {
    const StoredManifest kept = readHistory(store).at(build);
    for (const auto& [digest, size] : everyObjectOf(kept)) unused.erase(digest);
  }
  ASSERT_FALSE(unused.empty());
  std::vector<std::string> lines{"would remove builds/1.json"};
  std::int64_t bytes = 0;
  for (const auto& [digest, size] : unused) {
    lines.push_back("would remove files/" + digest + " (" + std::to_string(size) + " bytes)");
    bytes += size;
  }
  const auto before = storedObjects();
  const std::string prune = "prune --keep 2 '" + store.string() + "'";

  const ToolRun listed = run(prune + " --dry-run");
  ASSERT_EQ(listed.status, 0) << listed.errors;
  std::vector<std::string> said;
  // Splits the output at its newlines; `at` steps past each one found, and text after the last
  // newline would be dropped.
  for (std::size_t at = 0, end; (end = listed.output.find('\n', at)) != std::string::npos; at = end + 1) {
    said.push_back(listed.output.substr(at, end - at));
  }
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back().substr(0, said.back().find(" objects")), "would remove " + std::to_string(unused.size()));
  // The last line is the summary. It is taken off so the rest can be matched in order: the history
  // entry, then the objects by digest.
  said.pop_back();
  EXPECT_THAT(said, ElementsAreArray(lines));

  const Report dry(run(prune + " --dry-run --json").output);
  EXPECT_TRUE(dry.flag("dryRun"));
  EXPECT_EQ(dry.integer("objects"), std::ssize(unused));
  EXPECT_EQ(dry.integer("bytes"), bytes);
  EXPECT_EQ(dry.integers("droppedBuilds"), std::vector<std::int64_t>{1});
  EXPECT_EQ(dry.integers("keptBuilds"), (std::vector<std::int64_t>{2, 3}));
  std::map<std::string, std::int64_t> reported;
  const simdjson::dom::array removed = dry["removedObjects"].get_array().value();
  for (const auto object : removed) {
    reported.emplace(object["digest"].get_string().value(), object["size"].get_int64().value());
  }
  EXPECT_EQ(reported, unused);
  EXPECT_EQ(storedObjects(), before) << "a dry run removes nothing";
  EXPECT_TRUE(fs::exists(store / "builds/1.json"));

  const ToolRun pruned = run(prune + " --json");
  ASSERT_EQ(pruned.status, 0) << pruned.errors;
  const Report done(pruned.output);
  EXPECT_FALSE(done.flag("dryRun"));
  EXPECT_EQ(done.integer("objects"), std::ssize(unused));
  // The folder as it was before the dry run, less the unused objects, so a prune that removes too
  // much or too little shows.
  std::map<std::string, std::int64_t> left = before;
  for (const auto& [digest, size] : unused) left.erase(digest);
  EXPECT_EQ(storedObjects(), left);
  EXPECT_FALSE(fs::exists(store / "builds/1.json"));
}

TEST_F(PublishReport, VerifyReportsItsProblemsInTheObjectAndFailsWithThem) {
  ASSERT_EQ(run(publishArguments(1)).status, 0);
  const Report whole(run("verify --json '" + store.string() + "'").output);
  EXPECT_EQ(whole.text("command"), "verify");
  EXPECT_TRUE(whole.flag("ok"));
  EXPECT_EQ(whole.integer("objects"), std::ssize(storedObjects()));
  // These are manifest.json and its entry in the history, builds/1.json.
  EXPECT_EQ(whole.integer("manifests"), 2);
  EXPECT_TRUE(whole.texts("problems").empty());

  const std::string damaged = storedObjects().begin()->first;
  const std::string bytes = readFile(store / "files" / damaged);
  fs::remove(store / "files" / damaged);
  // As many bytes as before, so the size still fits and only the digest shows the damage.
  testing::writeFile(store / "files" / damaged, std::string(bytes.size(), 'x'));
  const std::string problem = "files/" + damaged + ": is damaged";

  const ToolRun found = run("verify --json '" + store.string() + "'");
  EXPECT_EQ(found.status, 1);
  const Report report(found.output);
  EXPECT_FALSE(report.flag("ok"));
  // Problems found are the answer of a verify that ran to its end: status 1 and ok false, but no
  // error field.
  EXPECT_FALSE(report.has("error"));
  const std::vector<std::string> problems = report.texts("problems");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_THAT(problems[0], ::testing::StartsWith(problem));

  // Quiet: the problems, nothing else.
  const ToolRun quiet = run("-q verify '" + store.string() + "'");
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.output, problems[0] + "\n");
  EXPECT_EQ(quiet.errors, "");

  // An upload that the check stops says why in its object; nothing is sent.
  const ToolRun upload = run("upload --json '" + store.string() + "' '" + (dir / "remote").string() + "'");
  EXPECT_EQ(upload.status, 1);
  const Report refused(upload.output);
  EXPECT_EQ(refused.text("command"), "upload");
  EXPECT_FALSE(refused.flag("ok"));
  EXPECT_EQ(refused.text("error"), "the store has 1 problem; manifest.json was not uploaded");
  EXPECT_EQ(refused.texts("problems"), problems);
  EXPECT_FALSE(fs::exists(dir / "remote"));
}

TEST_F(PublishReport, AnUploadTellsWhatItSentAndItsStepsGoToStandardError) {
  ASSERT_EQ(run(publishArguments(1)).status, 0);
  // The remote is a plain local folder, so no network is needed and what arrived can be read back.
  const std::string remote = (dir / "remote").string();
  const ToolRun uploaded = run("--json upload '" + store.string() + "' '" + remote + "'");
  ASSERT_EQ(uploaded.status, 0) << uploaded.errors;
  const Report report(uploaded.output);
  EXPECT_TRUE(report.flag("ok"));
  EXPECT_EQ(report.text("remote"), remote);
  EXPECT_EQ(report.integer("build"), 1);
  EXPECT_TRUE(report.flag("verified"));
  EXPECT_EQ(report.integer("objects"), std::ssize(storedObjects()));
  // The order counts in this comparison: the history entry is listed first and manifest.json last.
  EXPECT_EQ(report.texts("uploaded"), (std::vector<std::string>{remote + "/builds/1.json", remote + "/manifest.json"}));
  EXPECT_EQ(readFile(dir / "remote/manifest.json"), readFile(store / "manifest.json"));
  // With --json, standard output is kept for the object, so the steps are looked for on standard
  // error.
  EXPECT_THAT(uploaded.errors, HasSubstr("uploaded " + remote + "/manifest.json\n"));

  const ToolRun quiet = run("upload -q --no-verify '" + store.string() + "' '" + remote + "'");
  EXPECT_EQ(quiet.status, 0) << quiet.errors;
  EXPECT_EQ(quiet.output, "");
  EXPECT_EQ(quiet.errors, "");
}

TEST_F(PublishReport, QuietPrintsOnlyErrorsAndAFailureIsStillOneObject) {
  const ToolRun quiet = run("-q " + publishArguments(1));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.output, "");
  EXPECT_EQ(quiet.errors, "");
  EXPECT_TRUE(fs::exists(store / "manifest.json"));
  const ToolRun pruned = run("--quiet prune --keep 1 --dry-run '" + store.string() + "'");
  EXPECT_EQ(pruned.status, 0);
  // Without -q a dry prune lists what would go; here both streams have to stay empty.
  EXPECT_EQ(pruned.output + pruned.errors, "");

  // A failure: the message on standard error, and under --json the object too.
  const fs::path other = dir / "Other.app";
  fs::create_directories(other / "Contents/MacOS");
  testing::writeFile(other / "Contents/MacOS/Other", std::string("#!/bin/sh\n"));
  fs::permissions(other / "Contents/MacOS/Other", fs::perms(0755));
  // Publishes an app of another name into the store that holds Q.app, which has to fail.
  const ToolRun failed = run("--json -q --game-version 1 --build 2 '" + other.string() + "' '" + store.string() + "'");
  EXPECT_EQ(failed.status, 1);
  const Report report(failed.output);
  EXPECT_EQ(report.text("command"), "publish");
  EXPECT_FALSE(report.flag("ok"));
  EXPECT_THAT(report.text("error"), ::testing::EndsWith("; nothing was published"));
  // Quiet does not silence an error, and standard error carries the same text as the object, after
  // the tool's name.
  EXPECT_EQ(failed.errors, "quillmoor-publish: " + report.text("error") + "\n");
}

}  // namespace
}  // namespace quill
