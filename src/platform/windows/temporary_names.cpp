/*
 * Creates temporary files by drawing a random name and asking for a new entry under it, drawing
 * again while the name is taken.
 */
#include "platform/windows/temporary_names.h"

#include <bcrypt.h>

#include <cstdint>

#include "platform/windows/beneath.h"

namespace quill::win {

std::string randomName() {
  std::uint8_t bytes[8];
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    fail(std::make_error_code(std::errc::io_error), "no random bytes for a file name");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    // High half first: byte 0x3f becomes "3f", so eight bytes give sixteen characters.
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

CreatedFile createTemporary(HANDLE folder, const std::string& prefix, const std::string& suffix) {
  CreatedFile created;
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    created.name = prefix + randomName() + suffix;
    created.file = openEntry(folder, wide(created.name),
                             {GENERIC_READ | GENERIC_WRITE | removeAccess, FILE_CREATE, FILE_NON_DIRECTORY_FILE},
                             error);
    if (created.file) return created;
    // Only a taken name earns another draw; any other error, or the hundredth collision, is thrown
    // below with the last name tried.
    if (error != std::errc::file_exists) break;
  }
  fail(error, "cannot create " + created.name);
}

}  // namespace quill::win
