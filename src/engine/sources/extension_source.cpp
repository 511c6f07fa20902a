#include "engine/sources/extension_source.h"

#include <cstring>
#include <memory>
#include <new>

#include <optional>

#include "crypto/hex.h"
#include "engine/core/launcher_error.h"
#include "engine/sources/carrier_fault.h"
#include "engine/sources/patch_references.h"
#include "engine/sources/unit_queue.h"
#include "formats/store_layout.h"
#include "formats/zstd_frame.h"
#include "net/range_answer.h"
#include "platform/cancelled.h"
#include "platform/private_memory.h"

namespace quill {
namespace {

unsigned bitOf(int way) { return 1U << static_cast<unsigned>(way); }

void judgeFrame(FrameDecoder::Fault fault) {
  switch (fault) {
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

// Decoded bytes of the attempt's piece, on their way into its target.
void keepDecoded(Attempt& attempt, std::span<const std::uint8_t> bytes) {
  attempt.digest.update(bytes);
  attempt.target->write(bytes);
  attempt.written += static_cast<std::int64_t>(bytes.size());
}

}  // namespace

// An object's body as it arrives, in memory mapped for it alone: only the pages its
// bytes reach are resident, and all of them go back to the system with it rather than
// staying in an allocator's heap. Its bytes are counted in its room until the attempt
// ends or its piece goes another way.
struct ExtensionSource::HeldBody : AttemptState {
  HeldBody(SharedBudget& room, std::int64_t size)
      : room_(room), size_(static_cast<std::size_t>(size)), memory_(reserve(room, size)) {}
  ~HeldBody() override {
    memory_ = PrivateMemory();  // back to the system before the room is given back
    room_.giveBack(static_cast<std::int64_t>(size_));
  }
  HeldBody(const HeldBody&) = delete;
  HeldBody& operator=(const HeldBody&) = delete;

  // The transfer cuts the body at its declared size, the size held; the rest of a kept
  // body may still run past it.
  void append(const char* data, std::size_t length) {
    if (length > size_ - length_) throw CarrierFault("long", "longer than its declared size");
    std::memcpy(memory_.data() + length_, data, length);
    length_ += length;
  }
  std::span<const std::uint8_t> bytes() const { return {memory_.data(), length_}; }
  void restart() {
    length_ = 0;
    from = 0;
  }

  bool decoded = false;   // what it holds went through a decoder once
  std::int64_t from = 0;  // bytes taken up from what was kept of the object

 private:
  // The memory for `size` bytes; when the system has none, the room is given back and
  // std::bad_alloc thrown.
  static PrivateMemory reserve(SharedBudget& room, std::int64_t size) {
    try {
      return PrivateMemory(static_cast<std::size_t>(size));
    } catch (const std::system_error&) {
      room.giveBack(size);
      throw std::bad_alloc();
    }
  }

  SharedBudget& room_;
  const std::size_t size_;
  PrivateMemory memory_;
  std::size_t length_ = 0;
};

ExtensionSource::Way ExtensionSource::wayOf(const Attempt& attempt) const {
  const auto declined = [&](Way way) { return (attempt.declined & bitOf(static_cast<int>(way))) != 0; };
  if (plan_.packAt(attempt.index) != nullptr) return declined(Way::pack) ? Way::plain : Way::pack;
  if (plan_.patchOf(attempt.index) != nullptr && !declined(Way::patch)) return Way::patch;
  if (plan_.copies[attempt.index] != nullptr && !declined(Way::copy)) return Way::copy;
  return Way::plain;
}

std::pair<const Digest&, std::int64_t> ExtensionSource::objectOf(const Attempt& attempt, Way way) const {
  switch (way) {
    case Way::pack:
      return {plan_.packAt(attempt.index)->h(), plan_.packAt(attempt.index)->s()};
    case Way::copy:
      return {plan_.copies[attempt.index]->h, plan_.copies[attempt.index]->s};
    case Way::patch:
      return {plan_.patchOf(attempt.index)->patch->h, plan_.patchOf(attempt.index)->patch->s};
    case Way::plain:
      break;
  }
  return {attempt.h, attempt.s};
}

bool ExtensionSource::admit(Attempt& attempt) {
  const Way way = wayOf(attempt);
  if (way == Way::plain || (way == Way::pack && !plan_.packAt(attempt.index)->heldWhole())) return true;
  SharedBudget& room = way == Way::patch ? patchBodies_ : bodies_;
  const std::int64_t size = objectOf(attempt, way).second;
  if (!room.tryTake(size)) return false;
  attempt.state = std::make_unique<HeldBody>(room, size);
  return true;
}

HttpRequest ExtensionSource::request(Attempt& attempt) {
  const Way way = wayOf(attempt);
  if (way == Way::plain) return watched(attempt, plain_.request(attempt), false);
  const auto [object, size] = objectOf(attempt, way);
  HttpRequest request;
  request.url = transport_.serverAt(attempt.turn).appending(storeObject(object));
  request.maxBody = size;
  request.expectedSize = size;
  if (auto* held = static_cast<HeldBody*>(attempt.state.get())) {
    takeUpKept(*held, object, size, request);
    request.onData = [held](const char* data, std::size_t length) { held->append(data, length); };
  } else {
    // A pack stored as it is: its members go to their targets as they arrive.
    request.onData = [&attempt](const char* data, std::size_t length) {
      keepDecoded(attempt, {reinterpret_cast<const std::uint8_t*>(data), length});
    };
  }
  return watched(attempt, std::move(request), true);
}

HttpRequest ExtensionSource::watched(const Attempt& attempt, HttpRequest request, bool judged) {
  if (!watching_) return request;
  const std::shared_ptr<CarrierWatch::Transfer> transfer =
      watch_.begin(request.expectedSize.value_or(0), attempt.connection);
  request.onData = [transfer, forward = std::move(request.onData)](const char* data, std::size_t length) {
    transfer->arrived(length);
    forward(data, length);
  };
  if (judged) request.watch = [transfer] { transfer->check(); };
  return request;
}

void ExtensionSource::takeUpKept(HeldBody& held, const Digest& object, std::int64_t size, HttpRequest& request) {
  held.restart();
  held.from = keptBodies_.takeUp(object, size, [&held](std::span<const std::uint8_t> bytes) {
    held.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
  if (held.from == 0) {
    held.restart();  // whatever a take-up that failed left
    return;
  }
  request.rangeFrom = held.from;
  request.onHead = [&held, size](const HttpResponse& head) {
    if (head.status == 200) {
      held.restart();  // the object whole after all
    } else if (head.status != 206 || parseContentRange(head.contentRange) != ContentRange{held.from, size - 1, size}) {
      throw CarrierFault("range", "the rest of its kept bytes came as HTTP " + std::to_string(head.status) + " \"" +
                                      head.contentRange + "\"");
    }
  };
}

FrameDecoder::Fault ExtensionSource::decodeBody(Attempt& attempt, HeldBody& held) {
  held.decoded = true;
  const std::span<const std::uint8_t> frame = held.bytes();
  const PackFetch* pack = plan_.packAt(attempt.index);
  if (pack != nullptr && !pack->zstd()) {
    const SharedBudget::Taken decoder(decoding_, decoderBuffers);
    keepDecoded(attempt, frame);
    return FrameDecoder::Fault::none;
  }
  if (pack != nullptr && pack->changes != nullptr) {
    // Decoded whole and handed on at once, so that its target decodes its members
    // together (within a room of their own).
    const SharedBudget::Taken decoder(decoding_, attempt.s + decoderBuffers);
    const auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(attempt.s));
    std::int64_t decoded = 0;
    const FrameDecoder::Fault fault =
        decodeFrameInto(frame, {bytes.get(), static_cast<std::size_t>(attempt.s)}, decoded);
    keepDecoded(attempt, {bytes.get(), static_cast<std::size_t>(decoded)});
    return fault;
  }
  const SharedBudget::Taken decoder(decoding_, frameWindow(frame, attempt.s) + decoderBuffers);
  FrameDecoder decoding(attempt.s, [&attempt](std::span<const std::uint8_t> bytes) { keepDecoded(attempt, bytes); });
  decoding.feed(frame);
  return decoding.finish();
}

void ExtensionSource::conclude(Attempt& attempt, const HttpResponse& response) {
  const Way way = wayOf(attempt);
  if (way == Way::plain) return plain_.conclude(attempt, response);
  auto* held = static_cast<HeldBody*>(attempt.state.get());
  // A frame is decoded whatever the answer, before it is judged: a pack keeps the
  // members it holds whole.
  const std::optional<FrameDecoder::Fault> frame =
      held != nullptr && way != Way::patch ? std::optional(decodeBody(attempt, *held)) : std::nullopt;
  if (response.status == 404) throw CarrierFault("missing", "missing (HTTP 404)");
  const bool rest = response.status == 206 && held != nullptr && held->from > 0;
  if (response.status != 200 && !rest) throw CarrierFault("status", "HTTP " + std::to_string(response.status));
  if (response.truncated) throw CarrierFault("long", "longer than its declared size");
  if (way == Way::patch) {
    const PatchUse& use = *plan_.patchOf(attempt.index);
    if (std::ssize(held->bytes()) != use.patch->s) throw CarrierFault("short", "shorter than its declared size");
    decodePatch(attempt, use, held->bytes());
  } else if (frame) {
    judgeFrame(*frame);
  }
  if (way == Way::pack) {
    attempt.target->keep();  // each member was checked as it ended
  } else {
    if (attempt.written != attempt.s) {
      throw CarrierFault(attempt.written < attempt.s ? "short" : "long", "not its piece's size");
    }
    if (encodeHex(attempt.digest.finish()) != attempt.h) {
      throw CarrierFault("wrong", "decodes to another SHA-256 than its piece's");
    }
    attempt.target->keep();
  }
  if (held != nullptr) keptBodies_.forget(objectOf(attempt, way).first);
}

void ExtensionSource::keepPart(Attempt& attempt, const std::exception& error) {
  const Way way = wayOf(attempt);
  if (way == Way::plain) return plain_.keepPart(attempt, error);
  auto* held = static_cast<HeldBody*>(attempt.state.get());
  if (held == nullptr) return;  // a pack as it is stored: its members kept whole
  const auto [object, size] = objectOf(attempt, way);
  // A body cut before it was judged is kept; one judged, or refused, is no beginning.
  const bool cut = !held->decoded && (dynamic_cast<const Cancelled*>(&error) != nullptr ||
                                      dynamic_cast<const TransportError*>(&error) != nullptr);
  if (!cut) {
    keptBodies_.forget(object);
  } else if (!held->bytes().empty() && std::ssize(held->bytes()) < size) {
    keptBodies_.keep(object, size, held->bytes());
  }
}

void ExtensionSource::decodePatch(Attempt& attempt, const PatchUse& use, std::span<const std::uint8_t> body) {
  // References and the decoder's window, within the budget: one patch at least.
  const SharedBudget::Taken room(decodingPatches_, use.referenceBytes + attempt.s);
  const std::vector<std::uint8_t> prefix = readPatchReferences(root_, use.references, use.referenceBytes);
  const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(attempt.s));
  std::int64_t decoded = 0;
  const FrameDecoder::Fault fault =
      decodeFrameInto(body, {piece.get(), static_cast<std::size_t>(attempt.s)}, decoded, prefix);
  keepDecoded(attempt, {piece.get(), static_cast<std::size_t>(decoded)});
  judgeFrame(fault);
}

bool ExtensionSource::carrierFailure(const std::exception& error) {
  return dynamic_cast<const Cancelled*>(&error) == nullptr && !isDiskRefusal(error);
}

std::optional<Attempt::Clock::time_point> ExtensionSource::retryAt(Attempt& attempt, const std::exception& error) {
  const Way way = wayOf(attempt);
  if (way == Way::plain) return plain_.retryAt(attempt, error);
  if (way == Way::pack || !carrierFailure(error)) return std::nullopt;
  // The piece comes its next way (a patch's copy, else its plain object), from the
  // same server, with the plain objects' retries from the first.
  attempt.state.reset();
  attempt.declined |= bitOf(static_cast<int>(way));
  const bool plainFromNow = lastStraw(error);
  if (watch_.plainOnly()) attempt.declined |= bitOf(static_cast<int>(Way::copy));
  const std::int64_t wireNow = wayOf(attempt) == Way::copy ? plan_.copies[attempt.index]->s : attempt.s;
  noteFault(attempt, way, error, wireNow);
  if (plainFromNow) notePlainOnly();
  fellBack_(attempt.index, attempt.received, wireNow);
  return Attempt::Clock::now();
}

bool ExtensionSource::handOver(Attempt& attempt, const std::exception& error, UnitQueue& queue) {
  const PackFetch* pack = plan_.packAt(attempt.index);
  if (pack == nullptr || wayOf(attempt) != Way::pack || !carrierFailure(error)) return false;
  // A transfer that failed before its answer was judged: the members that arrived whole
  // are kept, as they would have been had they been decoded as they came.
  if (auto* held = static_cast<HeldBody*>(attempt.state.get()); held != nullptr && !held->decoded) {
    decodeBody(attempt, *held);
  }
  attempt.state.reset();
  const std::vector<PackFetch::Delivery> deliveries = pack->deliveries();
  std::int64_t added = 0;
  for (const PackFetch::Delivery& delivery : deliveries) {
    if (!kept_[delivery.unit]) added += delivery.alone;
  }
  noteFault(attempt, Way::pack, error, added);
  if (lastStraw(error)) notePlainOnly();
  fellBack_(attempt.index, attempt.received, 0);
  sendMembersOn(*pack, queue);
  return true;
}

bool ExtensionSource::divert(Attempt& attempt, UnitQueue& queue) {
  if (!watch_.plainOnly()) return false;
  const Way way = wayOf(attempt);
  if (way == Way::plain) return false;
  if (way == Way::pack) {
    fellBack_(attempt.index, 0, 0);
    sendMembersOn(*plan_.packAt(attempt.index), queue);
    return true;
  }
  attempt.declined |= bitOf(static_cast<int>(Way::patch)) | bitOf(static_cast<int>(Way::copy));
  fellBack_(attempt.index, 0, attempt.s);
  return false;
}

void ExtensionSource::sendMembersOn(const PackFetch& pack, UnitQueue& queue) const {
  for (const PackFetch::Delivery& delivery : pack.deliveries()) {
    if (!kept_[delivery.unit]) queue.add(delivery.unit);
  }
}

bool ExtensionSource::lastStraw(const std::exception& error) {
  return CarrierWatch::paceFault(error) && watch_.gaveUp();
}

void ExtensionSource::notePlainOnly() {
  events_.log("store extension: " + std::to_string(CarrierWatch::stallsBeforePlain) +
              " of its objects stalled or came too slowly; the remaining pieces come as plain objects");
}

void ExtensionSource::noteFault(const Attempt& attempt, Way way, const std::exception& error, std::int64_t added) {
  const auto* fault = dynamic_cast<const CarrierFault*>(&error);
  const bool changes = way == Way::pack && plan_.packAt(attempt.index)->changes != nullptr;
  const char* const ways[] = {"", "copy ", changes ? "pack of changes " : "pack ", "patch "};
  const std::string kind = ways[static_cast<int>(way)] + (fault != nullptr ? fault->kind() : std::string("transfer"));
  {
    std::lock_guard lock(noting_);
    if (!noted_.insert(kind).second) return;
  }
  const std::string shortName = attempt.h.hex().substr(0, 12);
  const std::string object = way == Way::pack   ? ways[static_cast<int>(way)] + shortName
                             : way == Way::copy ? "compressed copy of " + shortName
                                                : "patch of " + shortName;
  const std::string next = way == Way::patch && wayOf(attempt) == Way::copy ? "as its compressed copy"
                           : changes                                        ? "one by one"
                                                                            : "as plain objects";
  events_.log(object + ": " + error.what() + "; its pieces come " + next + ", " + std::to_string(added) +
              " bytes more (logged once for this kind of fault)");
}

}  // namespace quill
