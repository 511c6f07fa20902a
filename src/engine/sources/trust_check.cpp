#include "engine/sources/trust_check.h"

#include <string>

#include "engine/core/launcher_error.h"
#include "formats/store_channels.h"
#include "formats/utc_time.h"

namespace quill {
namespace {

void refuseExpired(const Manifest& manifest, bool requireExpiry, std::chrono::system_clock::time_point now,
                   const std::string& refused) {
  const std::int64_t seconds = secondsOf(now);
  if (!manifest.expires) {
    if (requireExpiry) throw LauncherError(refused + "it carries no expiry time, which this launcher requires");
    return;
  }
  if (hasExpired(*manifest.expires, seconds)) {
    throw LauncherError(refused + "it expired at " + utcTimeText(*manifest.expires) +
                        " and this computer's clock says " + utcTimeText(seconds));
  }
}

void refuseBelowFloor(const Manifest& manifest, std::int64_t lowestBuild, const std::string& refused) {
  if (manifest.build < lowestBuild) {
    throw LauncherError(refused + "build " + std::to_string(manifest.build) + " is older than build " +
                        std::to_string(lowestBuild) + ", the oldest this launcher accepts");
  }
}

// An old signed build must not be replayed to bring back its flaws: going down needs the
// publisher's mark, and a mark that never expires could be replayed for ever.
void refuseDowngrade(const Manifest& manifest, const std::optional<RecordedBuild>& installed,
                     const std::string& refused) {
  if (!installed) return;
  const std::int64_t highest = highestBuildOf(*installed);
  if (manifest.build >= highest) return;
  const std::string older = refused + "build " + std::to_string(manifest.build) + " is older than build " +
                            std::to_string(highest) + " installed here";
  if (!manifest.rollback.value_or(false)) throw LauncherError(older + " and is not marked as a rollback");
  if (!manifest.expires) throw LauncherError(older + ", and its rollback mark counts only with an expiry time");
}

}  // namespace

void checkTrust(const ManifestTrust& trust, const Manifest& manifest, const std::optional<RecordedBuild>& installed,
                std::chrono::system_clock::time_point now, const RunChoice& choice, std::string_view name) {
  const std::string refused = std::string(name) + " refused: ";
  // Expiry keeps a server from hiding newer builds; a pin asks for an older one on purpose.
  if (!choice.pinned) refuseExpired(manifest, trust.requireExpiry, now, refused);
  refuseBelowFloor(manifest, trust.lowestBuild, refused);
  // What the player asked for on this run, or pinned, may be lower than what is installed.
  if (!choice.pinned && !choice.asked) refuseDowngrade(manifest, installed, refused);
}

void checkChoice(const Manifest& manifest, const RunChoice& choice, std::string_view name) {
  const std::string refused = std::string(name) + " refused: ";
  const std::string channel = manifest.channel.value_or(std::string(defaultChannel));
  if (channel != choice.channel) {
    throw LauncherError(refused + "it is the manifest of " + channelShown(channel) + ", not of " +
                        channelShown(choice.channel));
  }
  if (choice.pinned && manifest.build != *choice.pinned) {
    throw LauncherError(refused + "it holds build " + std::to_string(manifest.build) + ", not build " +
                        std::to_string(*choice.pinned));
  }
}

}  // namespace quill
