#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// The small files a publish writes into a store: manifests, history entries, their
// signatures and the channel index. Threads: any; the store's lock is the caller's.

// Writes `text` to `path` atomically (making its folder) unless the file holds it
// already; whether it wrote. Throws std::system_error.
bool writeIfChanged(const std::filesystem::path& path, const std::string& text);

// A text to write, and where.
struct StoreText {
  std::filesystem::path path;
  std::string text;
};

// Writes each text that its file lacks, in order, once the store's file system is known
// to have the room for them all: a full disk stops the publish before the first, and one
// that fills up meanwhile is told the same way (PublishError, noRoomIn). Whether the last
// one changed. Throws std::system_error for other faults of the disk.
bool writeTexts(const std::filesystem::path& storeDir, const std::vector<StoreText>& texts);

// The text of the signature file of `text` made with the private key `key` (PEM, as
// keygen writes it): one base64 line. Throws what Ed25519::sign throws.
std::string signatureLine(const std::string& key, std::string_view text);

// With a key, adds to `texts` the signature of `text` beside the file `signedFile`
// ("<signedFile>.sig"); without one, removes a signature there, which would belong to
// another text. Throws std::system_error.
void addSignatureOf(std::vector<StoreText>& texts, const std::filesystem::path& signedFile, const std::string& text,
                    const std::optional<std::string>& key);

// The signature file beside the store's file `signedFile` ("<signedFile>.sig").
std::filesystem::path signatureFileOf(const std::filesystem::path& signedFile);

}  // namespace quill
