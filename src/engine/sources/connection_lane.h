#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <vector>

#include "engine/plans/download_plan.h"
#include "engine/sources/object_source.h"
#include "engine/sources/unit_queue.h"
#include "engine/staging/unit_target.h"
#include "net/transport.h"

namespace quill {

// Fetches the pieces `queue` hands out of `pieces` from `source`, over one connection of
// its own, each attempt into the target that `targets` gives it, until every piece of
// the queue is fetched: many at once where the server speaks HTTP/2 (as many as it
// allows, at most Transport::streamsPerConnection, and about eight seconds' worth of
// bytes at the rate the connection has shown), one at a time over HTTP/1.1 or under a
// rate limit. A piece the connection has no stream for goes back to the queue for a
// connection with room; one that fails is tried again where the source says, keeping its
// place on this connection meanwhile (over HTTP/1.1 its retry comes next). `fetched` is
// told each piece's index on this thread once its target kept it.
//
// Errors: the first failure the source lets stand, Cancelled once `stop` is requested.
// Threads: runs on the caller's thread; several run at once on one queue, one per
// connection.
void fetchPieces(Transport& transport, ObjectSource& source, const std::vector<PieceToFetch>& pieces, UnitQueue& queue,
                 const UnitTargets& targets, const std::function<void(std::size_t index)>& fetched,
                 std::stop_token stop = {});

}  // namespace quill
