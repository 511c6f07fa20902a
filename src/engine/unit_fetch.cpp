#include "engine/launcher_error.h"
#include "engine/transfers.h"
#include "platform/pause.h"
#include "platform/temporary_file.h"

namespace quill {
namespace {

struct UnitFacts {
  const std::string& h;
  std::int64_t s;
};

}  // namespace

std::int64_t Transfers::fetchUnit(const Unit& unit, std::stop_token stop) {
  const UnitFacts facts = std::visit(
      [](const auto& object) { return UnitFacts{object.h, object.s}; },
      unit);
  const auto attempt = [&](const BaseUrl& server) {
    const UniqueFd folder = staging_.folderOf(unit);
    TemporaryFile temporary(folder.get(), facts.h + ".", ".tmp");
    // A whole file is what the game gets (a chunk is only a piece of one): on its way
    // to the disk while the run goes on.
    if (std::holds_alternative<ManifestFile>(unit)) temporary.writeBackEarly();
    const auto [response, digest] = fetchObjectFrom(server, facts.h, facts.s, facts.s, temporary, stop);
    if (response.status != 200) throw LauncherError("HTTP " + std::to_string(response.status));
    if (response.truncated || temporary.size() != facts.s || digest != facts.h) {
      throw LauncherError(texts_.arrivedDamaged());
    }
    temporary.commit(folder.get(), facts.h, TemporaryFile::Durability::cache);
    return facts.s;
  };
  const auto withRetries = [&](const BaseUrl& server) {
    for (std::size_t retry = 1;; ++retry) {
      try {
        return attempt(server);
      } catch (const std::exception& error) {
        // A full or read-only disk stays so: no retry helps, and the run says so at once.
        if (retry > options_.retryDelays.size() || isDiskRefusal(error)) throw;
        UpdateEvent notice;
        notice.detail = texts_.retrying(static_cast<std::int64_t>(retry));
        events_.emit(notice);
        events_.log("retry " + std::to_string(retry) + " for " + facts.h.substr(0, 12) + ": " + error.what());
        if (!pauseFor(options_.retryDelays[retry - 1], stop)) throw Cancelled();
      }
    }
  };

  // Each server in turn, while the others hold the same store.
  for (std::size_t turn = 0;; ++turn) {
    try {
      return withRetries(serverAt(turn));
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& error) {
      if (turn + 1 >= serverCount() || isDiskRefusal(error) || stop.stop_requested()) throw;
      events_.log("download of " + facts.h.substr(0, 12) + " failed at " + serverAt(turn).text() + " (" + error.what() +
          "); trying " + serverAt(turn + 1).text());
    }
  }
}

}  // namespace quill
