#pragma once

#include "engine/updater_options.h"
#include "texts/language.h"

namespace quill {

// The options of this process's update run, gathered from its command line and
// environment: the install root ("--install-dir"), the update server
// (QUILL_UPDATE_URL), whether this launcher was just started by the one it replaced
// (QUILL_SELF_UPDATED), this launcher's version and executable, and the
// user agent, "--verify", the rate limit ("--limit-rate", QUILL_LIMIT_RATE), the channel
// and build the player asks for ("--channel", QUILL_CHANNEL, "--build") and the
// trusted keys this launcher was built with. Throws when
// QUILL_UPDATE_URL, the rate limit, the channel or the build is not usable (SettingError). Says in the launcher's log
// when manifests go unverified (a build without trusted keys).
UpdaterOptions updaterOptionsOfThisProcess(Language language);

}  // namespace quill
