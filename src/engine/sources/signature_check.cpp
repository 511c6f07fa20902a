/*
 * Fetches the signature that belongs to a text, decodes it and tries it against the keys, throwing
 * at the first step that fails and returning normally only when a key matches.
 */
#include "engine/sources/signature_check.h"

#include <algorithm>
#include <span>
#include <string>

#include "crypto/base64.h"
#include "crypto/ed25519.h"
#include "engine/core/launcher_error.h"
#include "formats/store_channels.h"

namespace quill {
namespace {

constexpr std::int64_t signatureSizeLimit = 4096;

}  // namespace

void checkSignatureOf(Transport& transport, const BaseUrl& server, std::string_view name, std::string_view body,
                      const std::vector<std::vector<std::uint8_t>>& keys, std::chrono::steady_clock::time_point endBy,
                      std::stop_token stop, std::int64_t& counted) {
  const std::string signature = signatureOf(name);
  HttpRequest request;
  request.url = server.appending(signature);
  request.manifest = true;
  request.maxBody = signatureSizeLimit;
  request.endBy = endBy;
  const HttpResponse response = transport.get(request, stop);
  // Counted before the answer is judged, so the bytes of a refused signature are in the total too.
  counted += response.bytes;
  const std::string refused = std::string(name) + " refused: ";
  if (response.status != 200) {
    throw LauncherError(refused + "no signature (HTTP " + std::to_string(response.status) + " for " + signature + ")");
  }
  const auto decoded = decodeBase64Line(response.body);
  if (response.truncated || !decoded || decoded->size() != Ed25519::signatureSize) {
    throw LauncherError(refused + "its signature is not one base64 Ed25519 signature");
  }
  // A view of the caller's `body`, not a copy: the signature is checked over those exact bytes.
  const std::span message(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  // One matching key is enough, so the list can hold several; an empty list refuses every text.
  const bool trusted =
      std::any_of(keys.begin(), keys.end(), [&](const auto& key) { return Ed25519::verify(key, *decoded, message); });
  if (!trusted) throw LauncherError(refused + "not signed by a trusted key");
}

}  // namespace quill
