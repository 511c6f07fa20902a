#include "engine/extension_source.h"

#include <optional>

#include "crypto/hex.h"
#include "engine/carrier_fault.h"
#include "engine/launcher_error.h"
#include "engine/unit_queue.h"
#include "formats/store_layout.h"
#include "formats/zstd_frame.h"
#include "platform/cancelled.h"

namespace quill {

// A decoder held for one attempt, given back with it.
struct ExtensionSource::Decoding : AttemptState {
  explicit Decoding(std::atomic<int>& count) : count_(count) {}
  ~Decoding() override { --count_; }
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;

  std::optional<FrameDecoder> frame;

 private:
  std::atomic<int>& count_;
};

bool ExtensionSource::carried(const Attempt& attempt) const {
  if (attempt.plain) return false;
  return plan_.packAt(attempt.index) != nullptr || plan_.copies[attempt.index] != nullptr;
}

bool ExtensionSource::admit(Attempt& attempt) {
  if (!carried(attempt)) return true;
  const PackFetch* pack = plan_.packAt(attempt.index);
  if (pack != nullptr && !pack->pack->zstd) return true;  // nothing to decode
  if (++decoding_ > decoders) {
    --decoding_;
    return false;
  }
  attempt.state = std::make_unique<Decoding>(decoding_);
  return true;
}

HttpRequest ExtensionSource::request(Attempt& attempt) {
  if (!carried(attempt)) return plain_.request(attempt);
  const PackFetch* pack = plan_.packAt(attempt.index);
  const Digest& object = pack != nullptr ? pack->pack->h : plan_.copies[attempt.index]->h;
  const std::int64_t size = pack != nullptr ? pack->pack->s : plan_.copies[attempt.index]->s;
  HttpRequest request;
  request.url = transport_.serverAt(attempt.turn).appending(storeObject(object));
  request.maxBody = size;
  request.expectedSize = size;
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

namespace {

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

void ExtensionSource::conclude(Attempt& attempt, const HttpResponse& response) {
  if (!carried(attempt)) return plain_.conclude(attempt, response);
  if (response.status == 404) throw CarrierFault("missing", "missing (HTTP 404)");
  if (response.status != 200) throw CarrierFault("status", "HTTP " + std::to_string(response.status));
  if (response.truncated) throw CarrierFault("long", "longer than its declared size");
  if (auto* decoding = static_cast<Decoding*>(attempt.state.get())) judgeFrame(*decoding->frame);
  if (plan_.packAt(attempt.index) != nullptr) {
    attempt.target->keep();  // each member was checked as it ended
    return;
  }
  if (attempt.written != attempt.s) throw CarrierFault(attempt.written < attempt.s ? "short" : "long", "not its piece's size");
  if (encodeHex(attempt.digest.finish()) != attempt.h) throw CarrierFault("wrong", "decodes to another SHA-256 than its piece's");
  attempt.target->keep();
}

bool ExtensionSource::carrierFailure(const std::exception& error) {
  return dynamic_cast<const Cancelled*>(&error) == nullptr && !isDiskRefusal(error);
}

std::optional<Attempt::Clock::time_point> ExtensionSource::retryAt(Attempt& attempt, const std::exception& error) {
  if (!carried(attempt)) return plain_.retryAt(attempt, error);
  if (!carrierFailure(error)) return std::nullopt;
  // A copy's piece comes as its plain object, from the same server, with the plain
  // objects' retries from the first.
  noteFault(attempt, error, attempt.s);
  attempt.state.reset();
  attempt.plain = true;
  fellBack_(attempt.index);
  return Attempt::Clock::now();
}

bool ExtensionSource::handOver(Attempt& attempt, const std::exception& error, UnitQueue& queue) {
  const PackFetch* pack = plan_.packAt(attempt.index);
  if (attempt.plain || pack == nullptr || !carrierFailure(error)) return false;
  attempt.state.reset();
  std::int64_t added = 0;
  for (const PackMember& member : pack->members) {
    if (member.unit && !kept_[*member.unit]) added += member.file->s;
  }
  noteFault(attempt, error, added);
  fellBack_(attempt.index);
  for (const PackMember& member : pack->members) {
    if (member.unit && !kept_[*member.unit]) queue.add(*member.unit);
  }
  return true;
}

void ExtensionSource::noteFault(const Attempt& attempt, const std::exception& error, std::int64_t added) {
  const auto* fault = dynamic_cast<const CarrierFault*>(&error);
  const bool pack = plan_.packAt(attempt.index) != nullptr;
  const std::string kind = std::string(pack ? "pack " : "copy ") + (fault != nullptr ? fault->kind() : "transfer");
  {
    std::lock_guard lock(noting_);
    if (!noted_.insert(kind).second) return;
  }
  const std::string object = pack ? "pack " + plan_.packAt(attempt.index)->pack->h.hex().substr(0, 12)
                                  : "compressed copy of " + attempt.h.hex().substr(0, 12);
  events_.log(object + ": " + error.what() + "; its pieces come as plain objects, " + std::to_string(added) +
              " bytes more (logged once for this kind of fault)");
}

}  // namespace quill
