/*
 * Runs a real nginx for a test. Each constructor picks a configuration template and its values,
 * and start() fills them in, writes the result to a fresh temporary folder, spawns nginx on it and
 * waits until the port accepts connections. The destructor stops the process, then deletes the
 * folder. The counting methods keep no tally: each reads access.log from its beginning and matches
 * text, one line per request. They therefore depend on the log format, with the request in quotes,
 * the status after it, and the connection or cache result as the last word.
 */
#include "support/nginx_server.h"

#include "support/loopback.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quill::testing {
namespace {

// The search resumes after the inserted text, so a value that contains its own placeholder is not
// expanded again. `from` must not be empty, since an empty string is found at every position.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

NginxServer::NginxServer(const std::filesystem::path& store, long bytesPerSecond) {
  // Made absolute because nginx takes a relative path from its own prefix, here the temporary
  // folder, and not from the test's working directory.
  start(QUILL_NGINX_TEMPLATE,
        {{"@STORE@", std::filesystem::absolute(store).string()}, {"@RATE@", std::to_string(bytesPerSecond)}});
}

NginxServer::NginxServer(const CacheInFront& cache) { start(QUILL_NGINX_CACHE_TEMPLATE, {{"@ORIGIN@", cache.origin}}); }

NginxServer::NginxServer(const std::filesystem::path& store, const Tls& tls) : secure_(true) {
  start(QUILL_NGINX_TEMPLATE,
        {{"@STORE@", std::filesystem::absolute(store).string()}, {"@RATE@", std::to_string(tls.bytesPerSecond)}}, &tls);
}

void NginxServer::start(const char* configTemplate, const std::vector<std::pair<std::string, std::string>>& values,
                        const Tls* tls) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quill-nginx-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so `pattern` holds the folder's real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  prefix_ = pattern;
  port_ = freePort();

  std::ifstream in(configTemplate);
  std::stringstream config;
  config << in.rdbuf();
  std::string text = config.str();
  replaceAll(text, "@PREFIX@", prefix_.string());
  replaceAll(text, "@PORT@", std::to_string(port_));
  for (const auto& [name, value] : values) replaceAll(text, name, value);
  // TLS goes in by replacing the plain listen line. That line is searched for with its port filled
  // in, so this must come after the @PORT@ step, and the template has to write it in exactly this
  // form.
  if (tls != nullptr) {
    const std::string listen = "listen 127.0.0.1:" + std::to_string(port_);
    std::string secure = listen + " ssl http2;\n    ssl_certificate " + tls->certificate.string() +
                         ";\n    ssl_certificate_key " + tls->key.string() + ";\n";
    // $request_uri is left for nginx to expand on each request; it brings its own leading slash
    // and any query string.
    if (!tls->redirectTo.empty()) secure += "    return 302 " + tls->redirectTo + "$request_uri;\n";
    if (tls->streamsAtMost > 0)
      secure += "    http2_max_concurrent_streams " + std::to_string(tls->streamsAtMost) + ";\n";
    replaceAll(text, listen + ";\n", secure);
  }
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before nginx reads it.
  std::ofstream(prefix_ / "nginx.conf") << text;

  const std::string prefixText = prefix_.string();
  const std::string configPath = (prefix_ / "nginx.conf").string();
  const char* arguments[] = {"nginx", "-p", prefixText.c_str(), "-c", configPath.c_str(), nullptr};
  // Its own output goes to its logs; holding our standard output open would keep a
  // reader of it waiting after we are gone.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawnp(&pid_, "nginx", &actions, nullptr, const_cast<char* const*>(arguments), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start nginx");
  // A successful spawn says only that the process exists, not that it accepted the configuration
  // or bound the port. 500 tries 10 ms apart give it about five seconds.
  for (int i = 0; i < 500 && !answers(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!answers(port_)) throw std::runtime_error("nginx did not start; see " + (prefix_ / "error.log").string());
}

NginxServer::~NginxServer() {
  ::kill(pid_, SIGQUIT);
  // The wait comes before the removal so that the process is done with its logs. pid_ must be the
  // serving master itself, so the configuration has to keep nginx in the foreground.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // With an error_code a failed removal cannot throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(prefix_, ignored);
}

std::string NginxServer::base() const {
  return std::string(secure_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

int NginxServer::requests(const std::string& path) const {
  std::ifstream log(prefix_ / "access.log");
  // The closing space makes the match exact: "/files/ab" does not count "/files/abc", nor
  // "/files/ab?x=1".
  const std::string needle = "\"GET " + path + " ";
  int count = 0;
  for (std::string line; std::getline(log, line);) count += line.find(needle) != std::string::npos ? 1 : 0;
  return count;
}

int NginxServer::connectionsFor(const std::string& prefix) const {
  std::ifstream log(prefix_ / "access.log");
  // The last word of a line identifies its connection, and the set holds each once: lines ending
  // in 7, 8 and 7 give 2.
  std::set<std::string> connections;
  for (std::string line; std::getline(log, line);) {
    if (line.find("\"GET " + prefix) != std::string::npos) connections.insert(line.substr(line.rfind(' ') + 1));
  }
  return static_cast<int>(connections.size());
}

int NginxServer::mostOnOneConnection(const std::string& prefix) const {
  std::ifstream log(prefix_ / "access.log");
  std::map<std::string, int> perConnection;
  int most = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("\"GET " + prefix) != std::string::npos) {
      // Counts per connection and keeps the highest count reached: lines ending in 7, 8 and 7 give
      // 2, for connection 7.
      most = std::max(most, ++perConnection[line.substr(line.rfind(' ') + 1)]);
    }
  }
  return most;
}

int NginxServer::answeredWith(int status) const {
  std::ifstream log(prefix_ / "access.log");
  // The status follows the request's quotes.
  const std::string needle = "\" " + std::to_string(status) + " ";
  int count = 0;
  for (std::string line; std::getline(log, line);) count += line.find(needle) != std::string::npos ? 1 : 0;
  return count;
}

int NginxServer::requestsOver(const std::string& protocol) const {
  std::ifstream log(prefix_ / "access.log");
  const std::string needle = " " + protocol + "\" ";
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    // The protocol ends the quoted request, hence the quote in the needle. Requests with a method
    // other than GET are left out, even when `protocol` is empty.
    count += line.find("\"GET ") != std::string::npos && (protocol.empty() || line.find(needle) != std::string::npos);
  }
  return count;
}

int NginxServer::cacheHits(const std::string& path) const {
  std::ifstream log(prefix_ / "access.log");
  const std::string needle = "\"GET " + path + " ";
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    // Only a line whose last word is HIT counts, so an answer fetched from the origin (MISS) does
    // not.
    count += line.find(needle) != std::string::npos && line.ends_with(" HIT") ? 1 : 0;
  }
  return count;
}

}  // namespace quill::testing
