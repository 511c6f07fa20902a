#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string_view>
#include <vector>

#include "net/transport.h"
#include "platform/url.h"

namespace quill {

// A text of the store that is signed (a channel's manifest, a history entry, the channel
// index) checked against its signature, "<name>.sig" fetched from the same `server`
// within the same deadline: one base64 Ed25519 signature of the text's exact bytes, made
// by one of `keys`. `counted` grows by the signature's body bytes.
//
// Errors: LauncherError "<name> refused: …" (no signature, not one signature, not made by
// a trusted key); what Transport::get throws. Threads: any, one call at a time per counter.
void checkSignatureOf(Transport& transport, const BaseUrl& server, std::string_view name, std::string_view body,
                      const std::vector<std::vector<std::uint8_t>>& keys, std::chrono::steady_clock::time_point endBy,
                      std::stop_token stop, std::int64_t& counted);

}  // namespace quill
