/*
 * Fetches the detached signature from the same server that gave the manifest and throws unless it
 * verifies over the manifest's raw bytes. The caller passes its own end time, so both transfers
 * draw on one budget, and decodes the body only after this returns.
 */
#include <algorithm>

#include "crypto/base64.h"
#include "crypto/ed25519.h"
#include "engine/launcher_error.h"
#include "engine/transfers.h"
#include "formats/store_layout.h"

namespace quill {
namespace {

// An Ed25519 signature is 64 bytes, 88 characters in base64, so this leaves ample room while
// bounding what a server can send.
constexpr std::int64_t signatureSizeLimit = 4096;

}  // namespace

void Transfers::checkSignature(const BaseUrl& server, std::string_view body,
                             std::chrono::steady_clock::time_point endBy, std::stop_token stop) {
  HttpRequest request;
  request.url = server.appending(storeSignature);
  request.manifest = true;
  request.maxBody = signatureSizeLimit;
  request.endBy = endBy;
  const HttpResponse response = getManifestPart(request, stop);
  if (response.status != 200) {
    throw LauncherError("manifest.json refused: no signature (HTTP " + std::to_string(response.status) +
                        " for manifest.json.sig)");
  }
  const auto signature = decodeBase64Line(response.body);
  if (response.truncated || !signature || signature->size() != Ed25519::signatureSize) {
    throw LauncherError("manifest.json refused: its signature is not one base64 Ed25519 signature");
  }
  const std::span message(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  // One matching key is enough; an empty key list would refuse everything, but the caller skips
  // the check then.
  const bool trusted = std::any_of(options_.trustedKeys.begin(), options_.trustedKeys.end(),
                                   [&](const auto& key) { return Ed25519::verify(key, *signature, message); });
  if (!trusted) throw LauncherError("manifest.json refused: not signed by a trusted key");
}

}  // namespace quill
