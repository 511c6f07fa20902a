/*
 * Turns the summaries of publish, resign, prune, verify and upload into JSON fields. The public
 * functions write keys straight away and neither open nor close the outer object, so the caller
 * must have begun one and must end it, and can add fields of its own. Small helpers pair a key
 * with its value, which keeps the two from being written out of step. Some optional parts are left
 * out when absent, while lists outside those parts are written even when empty.
 */
#include "publish/json_report.h"

#include <cstdint>
#include <string_view>

#include "formats/utc_time.h"

namespace quill {
namespace {

void integerField(JsonWriter& out, std::string_view key, std::int64_t value) {
  out.key(key);
  out.integer(value);
}

void textField(JsonWriter& out, std::string_view key, std::string_view value) {
  out.key(key);
  out.string(value);
}

// An empty list still gives its key with an empty array, so a reader need not tell a missing list
// from an empty one.
void listField(JsonWriter& out, std::string_view key, const std::vector<std::int64_t>& values) {
  out.key(key);
  out.beginArray();
  for (const std::int64_t value : values) out.integer(value);
  out.endArray();
}

void listField(JsonWriter& out, std::string_view key, const std::vector<std::string>& values) {
  out.key(key);
  out.beginArray();
  for (const std::string& value : values) out.string(value);
  out.endArray();
}

// The build a manifest names, as both summaries begin, and its channel where it has one.
void buildFields(JsonWriter& out, const Manifest& manifest) {
  textField(out, "app", manifest.app);
  textField(out, "version", manifest.version);
  integerField(out, "build", manifest.build);
  if (manifest.channel) textField(out, "channel", *manifest.channel);
}

// Oldest first, as the summary line lists them.
std::vector<std::int64_t> oldestFirst(const std::vector<std::int64_t>& newestFirst) {
  // Parentheses are not needed: reverse iterators do not convert to integers, so the braces pick
  // the range constructor. Builds 12, 11, 9 come out as 9, 11, 12.
  return {newestFirst.rbegin(), newestFirst.rend()};
}

void extensionFields(JsonWriter& out, const ExtensionSummary& extension) {
  out.key("extension");
  out.beginObject();
  integerField(out, "copies", extension.copies);
  integerField(out, "copiesSaving", extension.copiesSave);
  integerField(out, "packs", extension.packs);
  integerField(out, "packedFiles", extension.packedFiles);
  integerField(out, "packsSaving", extension.packsSave);
  integerField(out, "patches", extension.patches);
  listField(out, "patchesAgainst", oldestFirst(extension.patchedAgainst));
  // Left out when empty, unlike patchesAgainst above, which is always there.
  if (!extension.patchedAgainstDefault.empty()) {
    listField(out, "patchesAgainstDefault", oldestFirst(extension.patchedAgainstDefault));
  }
  integerField(out, "patchesSaving", extension.patchesSave);
  integerField(out, "changePacks", extension.changePacks);
  integerField(out, "changedPieces", extension.changedPieces);
  out.endObject();
}

}  // namespace

void writePublishFields(JsonWriter& out, const PublishSummary& summary) {
  buildFields(out, summary.manifest);
  integerField(out, "files", summary.files);
  integerField(out, "bytes", summary.bytes);
  integerField(out, "newObjects", summary.newObjects);
  integerField(out, "newBytes", summary.newBytes);
  // The key says the opposite of the member, hence the negation.
  out.key("unchanged");
  out.boolean(!summary.manifestChanged);
  if (summary.manifest.expires) textField(out, "expires", utcTimeText(*summary.manifest.expires));
  if (summary.extension) extensionFields(out, *summary.extension);
}

// Needs at least one manifest, as front() is taken unasked. The first one's fields go into the
// outer object itself and the others into an array, so three manifests give one flat set and two
// entries under "channels".
void writeResignFields(JsonWriter& out, const std::vector<Manifest>& manifests) {
  const auto fields = [&](const Manifest& manifest) {
    buildFields(out, manifest);
    // The field is always written here, and a manifest without an expiry shows the time text of 0.
    textField(out, "expires", utcTimeText(manifest.expires.value_or(0)));
  };
  fields(manifests.front());
  if (manifests.size() == 1) return;
  out.key("channels");
  out.beginArray();
  for (auto manifest = manifests.begin() + 1; manifest != manifests.end(); ++manifest) {
    out.beginObject();
    fields(*manifest);
    out.endObject();
  }
  out.endArray();
}

// The dry run flag comes from the request, while the counts and lists come from the summary.
void writePruneFields(JsonWriter& out, const PruneRequest& request, const PruneSummary& summary) {
  out.key("dryRun");
  out.boolean(request.dryRun);
  integerField(out, "objects", summary.objects);
  integerField(out, "bytes", summary.bytes);
  out.key("removedObjects");
  out.beginArray();
  for (const PrunedObject& object : summary.removed) {
    out.beginObject();
    textField(out, "digest", object.digest);
    integerField(out, "size", object.size);
    out.endObject();
  }
  out.endArray();
  listField(out, "droppedBuilds", summary.droppedBuilds);
  listField(out, "keptBuilds", summary.keptBuilds);
  // Returns early when there are no channels, so a field that must always appear has to be written
  // above this line.
  if (summary.channels.empty()) return;
  out.key("channels");
  out.beginArray();
  for (const ChannelPrune& channel : summary.channels) {
    out.beginObject();
    textField(out, "channel", channel.channel);
    listField(out, "droppedBuilds", channel.droppedBuilds);
    listField(out, "keptBuilds", channel.keptBuilds);
    out.endObject();
  }
  out.endArray();
}

void writeVerifyFields(JsonWriter& out, const StoreCheck& check) {
  integerField(out, "objects", check.objects);
  integerField(out, "manifests", check.manifests);
  listField(out, "problems", check.problems);
  listField(out, "notes", check.notes);
}

// "verified" repeats what the request asked for and is not a result taken from the summary.
void writeUploadFields(JsonWriter& out, const UploadRequest& request, const UploadSummary& summary) {
  textField(out, "remote", request.remote);
  integerField(out, "build", summary.build);
  out.key("verified");
  out.boolean(request.verify);
  integerField(out, "objects", summary.objects);
  listField(out, "uploaded", summary.uploaded);
}

// Uses the same key and shape as the problems of writeVerifyFields, so a reader can treat both
// alike.
void writeProblemFields(JsonWriter& out, const std::vector<std::string>& problems) {
  listField(out, "problems", problems);
}

}  // namespace quill
