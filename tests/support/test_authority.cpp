/*
 * Makes X.509 certificates with OpenSSL for tests that need a TLS server and an authority to check
 * it by. The constructor creates a key and a self-signed authority certificate and keeps both in
 * Keys; issue makes a new key for each server certificate and signs with the kept one. Both fill
 * in the fields, then add extensions, and sign last, because the signature covers all that was set
 * before it.
 */
#include "support/test_authority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <stdexcept>

#include "platform/c_handle.h"

namespace quill::testing {
namespace {

using Key = CHandle<EVP_PKEY, EVP_PKEY_free>;
using Certificate = CHandle<X509, X509_free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "no key");
  return key;
}

// The context carries both certificates because some values are worked out from them: "hash" from
// the subject's public key, "keyid" from the issuer's key identifier. The public key must
// therefore be set before this is called.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "bad extension");
  // X509_add_ext stores a copy at the end of the list (-1), so the extension made here is still
  // ours to free.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `subject` with `key`, its validity around now; self-issued when no
// issuer is given.
Certificate newCertificate(const std::string& subject, EVP_PKEY* key, std::chrono::seconds validFrom,
                           std::chrono::seconds validTo, X509* issuer) {
  // Counts on through the whole process, so an authority's certificate and those it issues get
  // different serials.
  static long serial = 1;
  Certificate certificate(X509_new());
  check(certificate != nullptr, "no certificate");
  // Versions count from zero: 2 means v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
  // Both times are offsets from now in seconds: minus one hour becomes -3600.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), static_cast<long>(validFrom.count()));
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(validTo.count()));
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subject.c_str()), -1, -1,
                             0);
  // A self-issued certificate copies its own subject, so the name must be complete by now.
  X509_set_issuer_name(certificate.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return certificate;
}

// Writes one thing per file: the certificate when there is one, otherwise the key, unencrypted.
void writePem(const std::filesystem::path& file, X509* certificate, EVP_PKEY* key) {
  const CHandle<BIO, BIO_free> out(BIO_new_file(file.c_str(), "w"));
  check(out != nullptr, "cannot write");
  const bool written = certificate != nullptr
                           ? PEM_write_bio_X509(out.get(), certificate) == 1
                           : PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  check(written, "cannot write PEM");
}

}  // namespace

struct TestAuthority::Keys {
  Key key;
  Certificate certificate;
};

TestAuthority::TestAuthority(const std::filesystem::path& folder, const std::string& name)
    : folder_(folder), certificate_(folder / (name + ".pem")), keys_(std::make_unique<Keys>()) {
  keys_->key = newKey();
  keys_->certificate = newCertificate(name, keys_->key.get(), -std::chrono::hours(1), std::chrono::hours(24), nullptr);
  X509* own = keys_->certificate.get();
  addExtension(own, own, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(own, own, NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue depends on this identifier: its "keyid" extension copies it.
  addExtension(own, own, NID_subject_key_identifier, "hash");
  check(X509_sign(own, keys_->key.get(), EVP_sha256()) > 0, "cannot sign");
  writePem(certificate_, own, nullptr);
}

// Defined here because unique_ptr can delete Keys only where the type is complete.
TestAuthority::~TestAuthority() = default;

ServerCertificate TestAuthority::issue(const std::string& stem, const std::string& host, std::chrono::seconds validFrom,
                                       std::chrono::seconds validTo) const {
  const Key key = newKey();
  const Certificate certificate = newCertificate(host, key.get(), validFrom, validTo, keys_->certificate.get());
  in6_addr address{};
  const bool isAddress = ::inet_pton(AF_INET, host.c_str(), &address) == 1 ||
                         ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
  addExtension(certificate.get(), keys_->certificate.get(), NID_subject_alt_name, (isAddress ? "IP:" : "DNS:") + host);
  addExtension(certificate.get(), keys_->certificate.get(), NID_basic_constraints, "CA:FALSE");
  addExtension(certificate.get(), keys_->certificate.get(), NID_ext_key_usage, "serverAuth");
  addExtension(certificate.get(), keys_->certificate.get(), NID_authority_key_identifier, "keyid");
  check(X509_sign(certificate.get(), keys_->key.get(), EVP_sha256()) > 0, "cannot sign");
  const ServerCertificate written{folder_ / (stem + ".pem"), folder_ / (stem + ".key")};
  writePem(written.certificate, certificate.get(), nullptr);
  writePem(written.key, nullptr, key.get());
  return written;
}

}  // namespace quill::testing
