#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/loopback.h"

namespace quill::testing {

// s3rver (from the npm registry, installed by scripts/deps) on 127.0.0.1, keeping its
// buckets in a folder, with one bucket made at the start. Its credentials are s3rver's
// own; it serves what it holds to anyone over plain HTTP, as a public bucket's endpoint.
class S3Server {
 public:
  // Why the server cannot run here; empty when it can.
  static std::string unavailable() {
    return std::filesystem::exists(QUILL_S3RVER) ? "" : "s3rver is not installed (scripts/deps installs it)";
  }

  S3Server(const std::filesystem::path& folder, const std::string& bucket) : port_(freePort()), bucket_(bucket) {
    std::filesystem::create_directories(folder);
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        QUILL_S3RVER, "--directory", folder.string(), "--address", "127.0.0.1", "--port", std::to_string(port_),
        "--configure-bucket", bucket});
    if (!server_->waitForOutput("listening on", std::chrono::seconds(30))) {
      throw std::runtime_error("s3rver did not start: " + server_->output() + server_->errors());
    }
  }

  // The bucket's HTTP endpoint, ending in "/".
  std::string bucketUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + bucket_ + "/"; }

  // What rclone needs to reach it as the remote "s3:" (and nothing of the user's own).
  std::vector<std::string> rcloneEnvironment(const std::filesystem::path& work) const {
    return {"RCLONE_CONFIG=" + (work / "rclone.conf").string(), "RCLONE_CONFIG_S3_TYPE=s3",
            "RCLONE_CONFIG_S3_PROVIDER=Other", "RCLONE_CONFIG_S3_ENDPOINT=http://127.0.0.1:" + std::to_string(port_),
            "RCLONE_CONFIG_S3_ACCESS_KEY_ID=S3RVER", "RCLONE_CONFIG_S3_SECRET_ACCESS_KEY=S3RVER",
            "RCLONE_CONFIG_S3_FORCE_PATH_STYLE=true",
            // A CA bundle of the machine's would be refused for a plain-HTTP endpoint.
            "AWS_CA_BUNDLE="};
  }

  // Everything the server has said so far: one line per request and per object stored.
  std::string log() { return server_->output() + server_->errors(); }

 private:
  int port_;
  std::string bucket_;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace quill::testing
