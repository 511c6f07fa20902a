#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "engine/updater_options.h"

namespace quill {

// The channels the update store offers besides its default one, as its index lists them
// (channels.json, from the first of `options`' servers that answers it; with trusted
// keys its signature, channels.json.sig from the same server, must be one of theirs), in
// the index's order. A store without an index (HTTP 404) has none. Touches nothing
// beneath the install root.
//
// Errors: TransportError, LauncherError (another HTTP status, an index larger than a
// small bound, a refused signature), FormatError (an index that does not decode, or
// names that no channel may have), Cancelled. Threads: any; blocks until it has an answer.
std::vector<std::string> storeChannels(const UpdaterOptions& options, std::stop_token stop = {});

}  // namespace quill
