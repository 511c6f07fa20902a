#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace quill::testing {

// A server certificate and its key, as PEM files.
struct ServerCertificate {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// A certificate authority of the tests' own (an EC P-256 key, made fresh), writing its
// certificate and the server certificates it signs as PEM files into a folder.
class TestAuthority {
 public:
  TestAuthority(const std::filesystem::path& folder, const std::string& name);
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // The authority's certificate, for the client to trust.
  const std::filesystem::path& certificate() const { return certificate_; }

  // A certificate for `host` (an IP address or a DNS name), valid from `validFrom` to
  // `validTo` around now; written as <stem>.pem and <stem>.key.
  ServerCertificate issue(const std::string& stem, const std::string& host,
                          std::chrono::seconds validFrom = -std::chrono::hours(1),
                          std::chrono::seconds validTo = std::chrono::hours(24)) const;

 private:
  struct Keys;
  std::filesystem::path folder_;
  std::filesystem::path certificate_;
  std::unique_ptr<Keys> keys_;
};

}  // namespace quill::testing
