/*
 * Brings a store's small text files up to date, writing only those whose content differs.
 * addSignatureOf puts signatures into the same StoreText list that writeTexts takes; writeTexts
 * first sums the room the differing texts need, then has writeIfChanged write them in list order.
 * Both passes compare with the file on disk, so a text already in place costs neither room nor a
 * write.
 */
#include "publish/store_files.h"

#include <cstdint>
#include <iterator>
#include <system_error>

#include "crypto/base64.h"
#include "crypto/ed25519.h"
#include "formats/store_channels.h"
#include "platform/disk_errors.h"
#include "platform/file_io.h"
#include "platform/path_files.h"
#include "platform/unique_fd.h"
#include "platform/utf8_path.h"
#include "publish/store_room.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Whether the file at `path` lacks `text`: missing, unreadable or another text.
bool lacks(const fs::path& path, const std::string& text) {
  try {
    return readFile(path) != text;
  } catch (const std::system_error&) {
    // An unreadable file counts as different, so a missing one is simply written and other faults
    // are left for the write to report.
    return true;
  }
}

}  // namespace

bool writeIfChanged(const fs::path& path, const std::string& text) {
  if (!lacks(path, text)) return false;
  fs::create_directories(path.parent_path());
  writeFileAtomically(path, text);
  return true;
}

bool writeTexts(const fs::path& storeDir, const std::vector<StoreText>& texts) {
  const UniqueFd folder = openFolder(storeDir);
  const std::int64_t blockSize = blockSizeOf(folder.get());
  std::int64_t needed = 0;
  for (const StoreText& file : texts) {
    // Rounded up per file, not over the sum: with blocks of 4096, texts of 100 and 5000 bytes need
    // 4096 + 8192 = 12288.
    if (lacks(file.path, file.text)) needed += roomFor(std::ssize(file.text), blockSize);
  }
  const std::int64_t free = freeRoomOn(folder.get());
  if (needed > free) throw noRoomIn(storeDir, needed, free);
  bool changed = false;
  try {
    for (const StoreText& file : texts) changed = writeIfChanged(file.path, file.text);
  } catch (const std::system_error& error) {
    if (isDiskFull(error.code())) throw noRoomIn(storeDir, needed, free);
    throw;
  }
  return changed;
}

std::string signatureLine(const std::string& key, std::string_view text) {
  const auto bytes = Ed25519::sign(key, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return encodeBase64(bytes) + "\n";
}

fs::path signatureFileOf(const fs::path& signedFile) {
  return signedFile.parent_path() / pathFromUtf8(signatureOf(utf8Of(signedFile.filename())));
}

void addSignatureOf(std::vector<StoreText>& texts, const fs::path& signedFile, const std::string& text,
                    const std::optional<std::string>& key) {
  const fs::path signature = signatureFileOf(signedFile);
  if (key) {
    texts.push_back({signature, signatureLine(*key, text)});
  } else {
    // Happens at once, while a new signature waits in `texts` until it is written; a file that is
    // not there is no error.
    fs::remove(signature);
  }
}

}  // namespace quill
