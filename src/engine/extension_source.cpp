/*
 * Fetches pieces of a download inside packs, compressed copies or patches, and falls back when
 * such a carrier fails. For an attempt, wayOf picks the way from the plan and the ways already
 * declined; admit must run before request, since it claims the room and leaves in attempt.state
 * what request writes into, and conclude checks what came. After a failure, retryAt moves a copy
 * or patch to its next way, while handOver queues a pack's members as units of their own.
 * Requests, checks and retries of plain pieces go to plain_. The budgets are shared between
 * attempts through atomic counters and, for patch decoding, a lock.
 */
#include "engine/extension_source.h"

#include <sys/stat.h>

#include <optional>

#include "chunking/file_digest.h"
#include "crypto/hex.h"
#include "engine/carrier_fault.h"
#include "engine/launcher_error.h"
#include "engine/unit_queue.h"
#include "formats/store_layout.h"
#include "formats/zstd_frame.h"
#include "platform/cancelled.h"
#include "platform/file_io.h"

namespace quill {
namespace {

unsigned bitOf(int way) { return 1U << static_cast<unsigned>(way); }

// Ends the frame and turns what the decoder found into a CarrierFault, whose short kind noteFault
// uses to log once.
void judgeFrame(FrameDecoder& frame) {
  switch (frame.finish()) {
    case FrameDecoder::Fault::none:
      return;
    case FrameDecoder::Fault::notZstd:
      throw CarrierFault("not zstd", "not a zstd frame of its piece");
    case FrameDecoder::Fault::tooLong:
      throw CarrierFault("long", "longer than its piece");
    case FrameDecoder::Fault::tooShort:
      throw CarrierFault("short", "shorter than its piece");
  }
}

}  // namespace

// A decoder held for one attempt, given back with it: its place among the decoders and
// the bytes it may take (its window, as large as the piece, and its buffers).
struct ExtensionSource::Decoding : AttemptState {
  // Adds nothing to the counters: admit has already done so, and the destructor takes the same
  // cost off again.
  Decoding(std::atomic<int>& count, std::atomic<std::int64_t>& bytes, std::int64_t cost)
      : count_(count), bytes_(bytes), cost_(cost) {}
  ~Decoding() override {
    --count_;
    bytes_ -= cost_;
  }
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;

  std::optional<FrameDecoder> frame;

 private:
  std::atomic<int>& count_;
  std::atomic<std::int64_t>& bytes_;
  const std::int64_t cost_;
};

// A patch's body as it arrives, its bytes counted against the budget of bodies.
struct ExtensionSource::PatchBody : AttemptState {
  // As with Decoding, admit has counted the size before this is built, and the destructor gives it
  // back.
  PatchBody(std::atomic<std::int64_t>& held, std::int64_t size) : held_(held), size_(size) { body.reserve(static_cast<std::size_t>(size)); }
  ~PatchBody() override { held_ -= size_; }
  PatchBody(const PatchBody&) = delete;
  PatchBody& operator=(const PatchBody&) = delete;

  std::string body;

 private:
  std::atomic<std::int64_t>& held_;
  const std::int64_t size_;
};

// A unit that stands for a pack goes to plain once the pack is declined, never to a patch or copy.
// Other units try patch, then copy, then plain, skipping what the plan lacks or the attempt has
// declined.
ExtensionSource::Way ExtensionSource::wayOf(const Attempt& attempt) const {
  const auto declined = [&](Way way) { return (attempt.declined & bitOf(static_cast<int>(way))) != 0; };
  if (plan_.packAt(attempt.index) != nullptr) return declined(Way::pack) ? Way::plain : Way::pack;
  if (plan_.patchOf(attempt.index) != nullptr && !declined(Way::patch)) return Way::patch;
  if (plan_.copies[attempt.index] != nullptr && !declined(Way::copy)) return Way::copy;
  return Way::plain;
}

bool ExtensionSource::admit(Attempt& attempt) {
  const Way way = wayOf(attempt);
  // A pack that is not compressed needs no decoder. Its state stays null, which request reads as a
  // sign to pass the bytes on as they come.
  if (way == Way::plain || (way == Way::pack && !plan_.packAt(attempt.index)->pack->zstd)) return true;
  if (way == Way::patch) {
    const std::int64_t size = plan_.patchOf(attempt.index)->patch->s;
    // One body always fits, however large: a patch never waits for nothing.
    const std::int64_t held = patchBodies_ += size;
    // The size is added first and undone on refusal, so two threads cannot both take the last
    // room. With a budget of 100, a body of 150 is admitted when nothing is held (150 equals its
    // size), but refused when 10 are held (160).
    if (held > patchBodyBudget && held != size) {
      patchBodies_ -= size;
      return false;
    }
    attempt.state = std::make_unique<PatchBody>(patchBodies_, size);
    return true;
  }
  // A decoder's window is as large as its piece; one always fits.
  const std::int64_t cost = attempt.s + decoderBuffers;
  const std::int64_t held = decodingBytes_ += cost;
  // Both counters were raised by now, whichever test fails, so a refusal must lower both.
  if (++decoding_ > decoders || (held > decodingBudget && held != cost)) {
    --decoding_;
    decodingBytes_ -= cost;
    return false;
  }
  attempt.state = std::make_unique<Decoding>(decoding_, decodingBytes_, cost);
  return true;
}

HttpRequest ExtensionSource::request(Attempt& attempt) {
  const Way way = wayOf(attempt);
  if (way == Way::plain) return plain_.request(attempt);
  const PackFetch* pack = plan_.packAt(attempt.index);
  // These are the digest and size of the object on the wire, not of the piece; attempt.h and
  // attempt.s describe the decoded bytes.
  const auto& [object, size] = way == Way::pack    ? std::pair(pack->pack->h, pack->pack->s)
                               : way == Way::copy  ? std::pair(plan_.copies[attempt.index]->h, plan_.copies[attempt.index]->s)
                                                   : std::pair(plan_.patchOf(attempt.index)->patch->h,
                                                               plan_.patchOf(attempt.index)->patch->s);
  HttpRequest request;
  request.url = transport_.serverAt(attempt.turn).appending(storeObject(object));
  request.maxBody = size;
  request.expectedSize = size;
  if (way == Way::patch) {
    // The cast relies on admit having chosen the same way: wayOf gives the same answer until
    // attempt.declined changes.
    auto* held = static_cast<PatchBody*>(attempt.state.get());
    request.onData = [held](const char* data, std::size_t length) { held->body.append(data, length); };
    return request;
  }
  // Hashes, writes and counts decoded bytes. It refers to the attempt, which must stay in place
  // until the transfer and its decoder are done.
  const auto decoded = [&attempt](std::span<const std::uint8_t> bytes) {
    attempt.digest.update(bytes);
    attempt.target->write(bytes);
    attempt.written += static_cast<std::int64_t>(bytes.size());
  };
  auto* decoding = static_cast<Decoding*>(attempt.state.get());
  if (decoding == nullptr) {
    request.onData = [decoded](const char* data, std::size_t length) {
      decoded({reinterpret_cast<const std::uint8_t*>(data), length});
    };
    return request;
  }
  decoding->frame.emplace(attempt.s, decoded);
  request.onData = [decoding](const char* data, std::size_t length) {
    decoding->frame->feed({reinterpret_cast<const std::uint8_t*>(data), length});
  };
  return request;
}

void ExtensionSource::conclude(Attempt& attempt, const HttpResponse& response) {
  const Way way = wayOf(attempt);
  if (way == Way::plain) return plain_.conclude(attempt, response);
  if (response.status == 404) throw CarrierFault("missing", "missing (HTTP 404)");
  if (response.status != 200) throw CarrierFault("status", "HTTP " + std::to_string(response.status));
  if (response.truncated) throw CarrierFault("long", "longer than its declared size");
  if (way == Way::patch) {
    const PatchUse& use = *plan_.patchOf(attempt.index);
    const std::string& body = static_cast<PatchBody*>(attempt.state.get())->body;
    if (std::ssize(body) != use.patch->s) throw CarrierFault("short", "shorter than its declared size");
    // A patch is decoded only here, with its whole body in memory; copies and compressed packs
    // were decoded while they arrived.
    decodePatch(attempt, use, body);
  } else if (auto* decoding = static_cast<Decoding*>(attempt.state.get())) {
    judgeFrame(*decoding->frame);
  }
  if (way == Way::pack) {
    attempt.target->keep();  // each member was checked as it ended
    return;
  }
  if (attempt.written != attempt.s) throw CarrierFault(attempt.written < attempt.s ? "short" : "long", "not its piece's size");
  // Compared before keep, so a copy or patch that decodes to the right length but other bytes is
  // not kept.
  if (encodeHex(attempt.digest.finish()) != attempt.h) throw CarrierFault("wrong", "decodes to another SHA-256 than its piece's");
  attempt.target->keep();
}

// Joins the references into one buffer, in their order: lengths 100 and 50 fill bytes 0 to 99 and
// 100 to 149. There must be at least one reference, and the lengths must not add up to more than
// referenceBytes.
std::vector<std::uint8_t> ExtensionSource::readReferences(const PatchUse& use) const {
  std::vector<std::uint8_t> prefix(static_cast<std::size_t>(use.referenceBytes));
  std::size_t at = 0;
  try {
    // Every reference of a patch lies in one installed file.
    const UniqueFd file = root_.openRegular(use.references.front().path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw CarrierFault("reference", "its installed reference cannot be read");
    for (const PatchReference& reference : use.references) {
      // Only a reference that carries a whole file's record is checked for size and time here.
      // Other changed bytes show in conclude, when the decoded piece misses its digest.
      if (reference.whole && (info.st_size != reference.whole->s || mtime(info) != reference.whole->m)) {
        throw CarrierFault("reference", "its installed reference changed");
      }
      readAt(file.get(), reference.offset, {prefix.data() + at, static_cast<std::size_t>(reference.length)}, reference.path);
      at += static_cast<std::size_t>(reference.length);
    }
  } catch (const std::system_error&) {
    // Left as a system error, a refused permission could count as a disk refusal, and
    // carrierFailure would then rule out the fallback.
    throw CarrierFault("reference", "its installed reference cannot be read");
  }
  return prefix;
}

void ExtensionSource::decodePatch(Attempt& attempt, const PatchUse& use, const std::string& body) {
  // References and the decoder's window, within the budget: one patch at least.
  const std::int64_t cost = use.referenceBytes + attempt.s;
  {
    std::unique_lock lock(decodingPatch_);
    // Waits rather than refuses, unlike admit. The test for zero lets a patch larger than the
    // whole budget run alone.
    patchRoom_.wait(lock, [&] { return patchDecodeInUse_ == 0 || patchDecodeInUse_ + cost <= patchDecodeBudget; });
    patchDecodeInUse_ += cost;
  }
  // Gives the room back when decoding throws, too. Declared before the buffers, it is destroyed
  // after them, so the memory is gone before another patch is let in.
  struct Release {
    ExtensionSource& source;
    std::int64_t cost;
    ~Release() {
      {
        std::lock_guard lock(source.decodingPatch_);
        source.patchDecodeInUse_ -= cost;
      }
      // Wakes all waiters because their costs differ: the one woken alone might not fit where
      // another would.
      source.patchRoom_.notify_all();
    }
  } release{*this, cost};
  const std::vector<std::uint8_t> prefix = readReferences(use);
  FrameDecoder frame(
      attempt.s,
      [&attempt](std::span<const std::uint8_t> bytes) {
        attempt.digest.update(bytes);
        attempt.target->write(bytes);
        attempt.written += static_cast<std::int64_t>(bytes.size());
      },
      prefix);
  frame.feed({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  judgeFrame(frame);
}

// Another way of fetching helps neither a cancelled run nor a disk that refuses, so those errors
// cause no fallback.
bool ExtensionSource::carrierFailure(const std::exception& error) {
  return dynamic_cast<const Cancelled*>(&error) == nullptr && !isDiskRefusal(error);
}

// Gives no time for a pack, whose failure handOver deals with, nor for errors that no other way
// would cure.
std::optional<Attempt::Clock::time_point> ExtensionSource::retryAt(Attempt& attempt, const std::exception& error) {
  const Way way = wayOf(attempt);
  if (way == Way::plain) return plain_.retryAt(attempt, error);
  if (way == Way::pack || !carrierFailure(error)) return std::nullopt;
  // The piece comes its next way (a patch's copy, else its plain object), from the
  // same server, with the plain objects' retries from the first.
  attempt.state.reset();
  // From here wayOf answers with the next way, which the byte count below and the log line in
  // noteFault depend on.
  attempt.declined |= bitOf(static_cast<int>(way));
  const std::int64_t wireNow = wayOf(attempt) == Way::copy ? plan_.copies[attempt.index]->s : attempt.s;
  noteFault(attempt, way, error, wireNow);
  fellBack_(attempt.index, wireNow);
  return Attempt::Clock::now();
}

// Returns false, changing nothing, when the attempt is not a pack's or the error is not the
// carrier's.
bool ExtensionSource::handOver(Attempt& attempt, const std::exception& error, UnitQueue& queue) {
  const PackFetch* pack = plan_.packAt(attempt.index);
  if (pack == nullptr || wayOf(attempt) != Way::pack || !carrierFailure(error)) return false;
  attempt.state.reset();
  std::int64_t added = 0;
  for (const PackMember& member : pack->members) {
    // Members without a unit or already kept are not fetched again. With units of 10, 20 and 30
    // bytes and the first kept, 50 bytes are added.
    if (member.unit && !kept_[*member.unit]) added += member.file->s;
  }
  noteFault(attempt, Way::pack, error, added);
  fellBack_(attempt.index, 0);
  for (const PackMember& member : pack->members) {
    if (member.unit && !kept_[*member.unit]) queue.add(*member.unit);
  }
  return true;
}

void ExtensionSource::noteFault(const Attempt& attempt, Way way, const std::exception& error, std::int64_t added) {
  const auto* fault = dynamic_cast<const CarrierFault*>(&error);
  // Indexed by the value of Way, so the order here must follow that enum.
  const char* const ways[] = {"", "copy ", "pack ", "patch "};
  const std::string kind = ways[static_cast<int>(way)] + (fault != nullptr ? fault->kind() : std::string("transfer"));
  {
    std::lock_guard lock(noting_);
    // The kind joins way and fault, such as "copy missing", so a later fault of the same kind on
    // another piece stays out of the log.
    if (!noted_.insert(kind).second) return;
  }
  const std::string shortName = attempt.h.hex().substr(0, 12);
  const std::string object = way == Way::pack   ? "pack " + shortName
                             : way == Way::copy ? "compressed copy of " + shortName
                                                : "patch of " + shortName;
  const std::string next = way == Way::patch && wayOf(attempt) == Way::copy ? "its compressed copy" : "plain objects";
  events_.log(object + ": " + error.what() + "; its pieces come as " + next + ", " + std::to_string(added) +
              " bytes more (logged once for this kind of fault)");
}

}  // namespace quill
