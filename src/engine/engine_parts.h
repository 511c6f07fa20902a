#pragma once

#include <optional>

#include "engine/download.h"
#include "engine/event_sink.h"
#include "engine/installed_check.h"
#include "engine/installer.h"
#include "engine/rebuilder.h"
#include "engine/self_update.h"
#include "engine/staging_area.h"
#include "engine/transfers.h"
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
              const SelfUpdate::Relaunch& relaunchWindowed, std::optional<InstallLock>& rootLock)
      : texts(options.language),
        staging(root),
        transfers(options, texts, staging, events),
        check(root, options.verifyAll, events),
        rebuilder(staging, texts),
        download(options.parallel, transfers, staging, rebuilder, events, texts),
        installer(options, staging, events),
        selfUpdate(options, root, transfers, events, texts, relaunchWindowed, rootLock) {}

  const Texts texts;
  StagingArea staging;
  Transfers transfers;
  InstalledCheck check;
  Rebuilder rebuilder;
  Download download;
  Installer installer;
  SelfUpdate selfUpdate;
};

}  // namespace quill
