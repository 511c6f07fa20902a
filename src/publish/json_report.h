#pragma once

#include <string>
#include <vector>

#include "formats/json_writer.h"
#include "formats/records.h"
#include "publish/prune.h"
#include "publish/publisher.h"
#include "publish/store_check.h"
#include "publish/upload.h"

namespace quill {

// The fields of the object a command prints under --json (ToolOutput writes "command",
// "ok", "error" and "seconds" around them): what its summary lines say, as numbers and
// lists. The keys are the ones the tool's --help lists under "JSON report"; sizes are
// bytes, moments UTC text as the manifest writes them. Each writes into an open object.

// app, version, build, channel (for a channel other than the default one), files, bytes,
// newObjects, newBytes, unchanged, expires (when the manifest has one) and extension (when
// the publish wrote one; with patchesAgainstDefault for a channel's patches against the
// default channel's builds).
void writePublishFields(JsonWriter& out, const PublishSummary& summary);

// app, version, build, channel (as for a publish), expires, of the first manifest
// re-signed; and channels, those of each other one, when there are others.
void writeResignFields(JsonWriter& out, const std::vector<Manifest>& manifests);

// dryRun, objects, bytes, removedObjects ({digest, size} each, by digest), droppedBuilds,
// keptBuilds, and channels ({channel, droppedBuilds, keptBuilds} each) when the store has
// other channels than the default one.
void writePruneFields(JsonWriter& out, const PruneRequest& request, const PruneSummary& summary);

// objects, manifests, problems, notes.
void writeVerifyFields(JsonWriter& out, const StoreCheck& check);

// remote, build, verified, objects, uploaded.
void writeUploadFields(JsonWriter& out, const UploadRequest& request, const UploadSummary& summary);

// problems: the lines a check found, for a command they stopped.
void writeProblemFields(JsonWriter& out, const std::vector<std::string>& problems);

}  // namespace quill
