#pragma once

#include <optional>

#include "engine/download.h"
#include "engine/event_sink.h"
#include "engine/installed_check.h"
#include "engine/installer.h"
#include "engine/rebuilder.h"
#include "engine/self_update.h"
#include "engine/staging_area.h"
#include "engine/manifest_source.h"
#include "engine/plain_objects.h"
#include "engine/retrying_source.h"
#include "engine/transport.h"
#include "engine/updater_options.h"
#include "platform/install_lock.h"
#include "platform/root_folder.h"
#include "texts/texts.h"

namespace quill {

// The parts of the engine for one open install root, wired together: what an Updater's
// run steps through, and what tests drive one part at a time. Each part's header states
// its contract. The arguments are referred to, not copied, and must outlive the parts.
struct EngineParts {
  EngineParts(const UpdaterOptions& options, const RootFolder& root, const EventSink& events,
              HandOver& handOver, std::optional<InstallLock>& rootLock)
      : texts(options.language),
        staging(root),
        transport(options),
        manifests(transport, options, events),
        plainObjects(transport, texts),
        objects(plainObjects, transport, options, texts, events),
        check(root, options.verifyAll, events),
        rebuilder(staging, texts),
        download(options.parallel, transport, objects, staging, rebuilder, events, texts),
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
