// Proves the Windows builds of the launcher's libraries: each is used once the way the
// launcher uses it, and checked against a known answer. Prints one line a check and
// "all checks passed" at the end; exits 1 on the first failure.
//
// QUILL_SMOKE_URL: an http:// address whose body must be QUILL_SMOKE_BODY.
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <simdjson.h>
#include <zstd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Never returns, so callers need no path for a failed check. std::exit ends the process without
// running the destructors of the callers' locals, so a handle still open at that point is left to
// the end of the process.
[[noreturn]] void fail(const std::string& what) {
  std::printf("FAIL: %s\n", what.c_str());
  std::fflush(stdout);
  std::exit(1);
}

void ok(const std::string& what) { std::printf("ok: %s\n", what.c_str()); }

// Writes two lowercase digits for each byte, high four bits first: 0xba becomes "ba". The known
// answers in the checks are lowercase too, so they compare as plain text.
std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

// Reads digits in pairs: "9d61" becomes 0x9d, 0x61. A leftover odd digit is dropped, and std::stoi
// throws when a pair does not start with a number, so this suits constants rather than input.
std::vector<unsigned char> unhex(std::string_view text) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) fail(std::string(name) + " is not set");
  return value;
}

void threads() {
  // The posix thread model's libstdc++ is the one with these.
  std::jthread worker([](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::yield();
  });
  // The worker's loop has no other way out, so without this request the join below would wait
  // forever.
  worker.request_stop();
  worker.join();
  ok("std::jthread stops on its std::stop_token");
}

void sha256() {
  const std::string_view text = "abc";
  // Sized for the largest digest libcrypto makes. EVP_Digest stores the real length in `size`, 32
  // for SHA-256, and only that many bytes become the 64 digits compared.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) fail("EVP_Digest");
  const std::string got = hex(digest.data(), size);
  if (got != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") fail("SHA-256 of abc is " + got);
  ok("libcrypto SHA-256 of \"abc\"");
}

// Ed25519 signatures are deterministic: the same key and message give the same 64 bytes, which is
// why the result can be compared with a published one before it is verified.
void ed25519() {
  // RFC 8032, section 7.1, test 1: the empty message.
  const auto secret = unhex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
  const auto expected = std::string(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  // libcrypto derives the public half from the 32 secret bytes, so this one key also serves the
  // verification further down.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()), EVP_PKEY_free);
  if (!key) fail("EVP_PKEY_new_raw_private_key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<unsigned char, 64> signature{};
  std::size_t size = signature.size();
  // No digest is named because Ed25519 does its own hashing, and it works only through the
  // one-shot call, not in updates. `size` goes in as the room available and comes back as the
  // signature's length.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &size, nullptr, 0) != 1) {
    fail("Ed25519 signing");
  }
  if (hex(signature.data(), size) != expected) fail("Ed25519 signature is " + hex(signature.data(), size));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> check(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!check || EVP_DigestVerifyInit(check.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(check.get(), signature.data(), size, nullptr, 0) != 1) {
    fail("Ed25519 verification");
  }
  ok("libcrypto Ed25519 signature of RFC 8032's first test, and its verification");
}

void zstd() {
  std::string text;
  // The number cycles through 0 to 16, so the text repeats and compresses well; its 1000 lines
  // come to 12410 bytes.
  for (int i = 0; i < 1000; ++i) text += "quillmoor " + std::to_string(i % 17) + "\n";
  // The bound is the worst case for this length, so compression cannot run out of room.
  std::vector<char> packed(ZSTD_compressBound(text.size()));
  // The returned value is either a length or an error code in the same type, so it must pass
  // ZSTD_isError before it is used as a length.
  const std::size_t packedSize = ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 19);
  if (ZSTD_isError(packedSize)) fail(std::string("ZSTD_compress: ") + ZSTD_getErrorName(packedSize));
  std::string back(text.size(), '\0');
  const std::size_t backSize = ZSTD_decompress(back.data(), back.size(), packed.data(), packedSize);
  if (ZSTD_isError(backSize) || backSize != text.size() || back != text) fail("zstd round trip");
  ok("zstd " + std::string(ZSTD_versionString()) + " round trip, " + std::to_string(text.size()) + " bytes in " +
     std::to_string(packedSize));
}

// Writes one entry to memory and reads it back from the same buffer; `used` carries the archive's
// length from the writer to the reader.
void zip() {
  const std::string body = "a file inside a ZIP, deflated by zlib, deflated by zlib, deflated by zlib\n";
  std::vector<char> buffer(64 * 1024);
  std::size_t used = 0;
  {
    archive* out = archive_write_new();
    if (archive_write_set_format_zip(out) != ARCHIVE_OK ||
        archive_write_set_options(out, "zip:compression=deflate") != ARCHIVE_OK ||
        archive_write_open_memory(out, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
      fail(std::string("writing a ZIP: ") + archive_error_string(out));
    }
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "Game.app/Contents/MacOS/Game");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0755);
    archive_entry_set_size(entry, static_cast<la_int64_t>(body.size()));
    if (archive_write_header(out, entry) != ARCHIVE_OK ||
        archive_write_data(out, body.data(), body.size()) != static_cast<la_ssize_t>(body.size())) {
      fail(std::string("writing a ZIP entry: ") + archive_error_string(out));
    }
    archive_entry_free(entry);
    // Freeing the writer also closes it, and closing writes the ZIP's central directory. The
    // buffer and `used` are complete only after this, so the reader must come later.
    if (archive_write_free(out) != ARCHIVE_OK) fail("closing the ZIP");
  }
  archive* in = archive_read_new();
  archive_read_support_format_zip(in);
  if (archive_read_open_memory(in, buffer.data(), used) != ARCHIVE_OK) {
    fail(std::string("opening the ZIP: ") + archive_error_string(in));
  }
  // The reader owns the entry it hands out here, so this one is not freed separately.
  archive_entry* entry = nullptr;
  if (archive_read_next_header(in, &entry) != ARCHIVE_OK) fail(std::string("ZIP entry: ") + archive_error_string(in));
  const std::string name = archive_entry_pathname(entry);
  // One byte longer than the body, so that an entry with extra content reads as different instead
  // of being cut to a matching length.
  std::string read(body.size() + 1, '\0');
  const la_ssize_t got = archive_read_data(in, read.data(), read.size());
  // A failed read gives a negative count, which as an unsigned size would be enormous. It becomes
  // 0 here, and the empty text then fails the comparison below.
  read.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  if (name != "Game.app/Contents/MacOS/Game" || read != body || (archive_entry_perm(entry) & 0777) != 0755) {
    fail("the ZIP's entry came back as " + name + " with " + std::to_string(got) + " bytes");
  }
  if (archive_read_next_header(in, &entry) != ARCHIVE_EOF) fail("the ZIP has more than one entry");
  archive_read_free(in);
  ok(std::string(archive_version_details()) + ": a deflated ZIP of " + std::to_string(used) +
     " bytes made and read back");
}

void json() {
  simdjson::ondemand::parser parser;
  // simdjson reads a little past the end of its input, hence the padded copy. The document is
  // parsed lazily from it, so both the text and the parser must outlive the document.
  const simdjson::padded_string text(std::string_view(R"({"name":"quill","build":42,"files":[{"size":7.5}]})"));
  simdjson::ondemand::document document = parser.iterate(text);
  std::string_view name;
  std::int64_t build = 0;
  // `get` returns an error code, so true means failure, and the value is looked at only after
  // success.
  if (document["name"].get_string().get(name) || name != "quill") fail("simdjson: name");
  if (document["build"].get_int64().get(build) || build != 42) fail("simdjson: build");
  std::int64_t size = 0;
  // Strict typing: 7.5 is no integer.
  if (!document["files"].at(0)["size"].get_int64().get(size)) fail("simdjson took 7.5 for an integer");
  ok("simdjson " + std::to_string(simdjson::SIMDJSON_VERSION_MAJOR) + "." +
     std::to_string(simdjson::SIMDJSON_VERSION_MINOR) + "." + std::to_string(simdjson::SIMDJSON_VERSION_REVISION) +
     " parsed a document, kernel " + std::string(simdjson::get_active_implementation()->name()));
}

// libcurl may deliver a body in several pieces, so each is appended. Returning any other count
// than the one received would make it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

void http() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail("curl_global_init");
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // ssl_version is null in a libcurl built without TLS, and a std::string must not be made from
  // null.
  const std::string tls = info->ssl_version != nullptr ? info->ssl_version : "";
  if (tls.find("Schannel") == std::string::npos) fail("libcurl's TLS is " + tls + ", not Schannel");
  if (!(info->features & CURL_VERSION_HTTP2)) fail("libcurl has no HTTP/2");
  if (!(info->features & CURL_VERSION_LIBZ) || !(info->features & CURL_VERSION_ZSTD)) fail("libcurl lacks gzip or zstd");
  const std::string url = env("QUILL_SMOKE_URL");
  const std::string expected = env("QUILL_SMOKE_BODY");
  std::string body;
  // Must be a long, because curl_easy_getinfo writes the response code through a long pointer.
  long status = 0;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) fail("curl_easy_init");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  // Arrives in `collect` as `into`, which casts it back to std::string, so the two types must
  // agree.
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
  const CURLcode result = curl_easy_perform(easy);
  // Has to come before the cleanup, which destroys the handle.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  if (result != CURLE_OK) fail("GET " + url + ": " + curl_easy_strerror(result));
  // An HTTP error such as 404 still counts as a completed transfer for libcurl, so the status
  // needs its own check.
  if (status != 200 || body != expected) fail("GET " + url + ": HTTP " + std::to_string(status) + ", body " + body);
  ok(std::string("curl_version: ") + curl_version());
  ok("libcurl GET " + url + ": HTTP 200 and the body expected");
  curl_global_cleanup();
}

}  // namespace

int main() {
  // Unbuffered, so the lines already printed survive if a library crashes the process in a later
  // check.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  threads();
  sha256();
  ed25519();
  zstd();
  zip();
  json();
  http();
  std::printf("all checks passed\n");
  return 0;
}
