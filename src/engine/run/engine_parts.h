#pragma once

#include <optional>

#include "engine/core/event_sink.h"
#include "engine/install/installed_check.h"
#include "engine/install/installer.h"
#include "engine/run/download.h"
#include "engine/run/self_update.h"
#include "engine/sources/manifest_source.h"
#include "engine/sources/plain_objects.h"
#include "engine/sources/retrying_source.h"
#include "engine/staging/rebuilder.h"
#include "engine/staging/staging_area.h"
#include "engine/updater_options.h"
#include "net/transport.h"
#include "platform/file_system_facts.h"
#include "platform/install_lock.h"
#include "platform/root_folder.h"
#include "texts/texts.h"

namespace quill {

// The update server and its mirrors, in the order transfers try them.
inline std::vector<BaseUrl> serversOf(const UpdaterOptions& options) {
  std::vector<BaseUrl> servers{options.base};
  servers.insert(servers.end(), options.mirrors.begin(), options.mirrors.end());
  return servers;
}

// The parts of the engine for one open install root, wired together: what an Updater's
// run steps through, and what tests drive one part at a time. Each part's header states
// its contract. The arguments are referred to, not copied, and must outlive the parts.
struct EngineParts {
  EngineParts(const UpdaterOptions& options, const RootFolder& root, const EventSink& events, HandOver& handOver,
              std::optional<InstallLock>& rootLock)
      : texts(options.language),
        staging(root),
        transport(options.http, serversOf(options), options.parallel),
        manifests(transport, options, events),
        plainObjects(transport, texts),
        objects(plainObjects, transport, options, texts, events),
        check(root, staging, options.verifyAll, executableBits, events, texts, options.progressInterval),
        rebuilder(staging, texts),
        download(options.parallel, options.progressInterval, transport, objects, staging, rebuilder, events, texts),
        installer(options, staging, events),
        selfUpdate(options, root, plainObjects, events, texts, handOver, rootLock) {}

  const Texts texts;
  StagingArea staging;
  Transport transport;
  ManifestSource manifests;
  PlainObjects plainObjects;
  // The pieces of a download: plain objects, with retries and mirrors.
  RetryingSource objects;
  InstalledCheck check;
  Rebuilder rebuilder;
  Download download;
  Installer installer;
  SelfUpdate selfUpdate;
};

}  // namespace quill
