#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quill {

// Limits of every transfer. The defaults are the product's; tests shorten them.
struct HttpSettings {
  std::chrono::milliseconds idleLimit{20'000};  // longest wait for more data (or a connection)
  std::chrono::milliseconds wholeTransferLimit{900'000};
  std::chrono::milliseconds manifestIdleLimit{10'000};  // the manifest request's own, shorter wait
  // The manifest's whole transfer; the manifest step gives both attempts at a server this
  // much together, so that a server that trickles bytes cannot hold a run.
  std::chrono::milliseconds manifestDeadline{60'000};
  // A body of known size must arrive within this grace plus its size at this rate.
  std::chrono::milliseconds sizedGrace{60'000};
  std::int64_t minimumBytesPerSecond = 8 * 1024;
  // An object of the store's extension is only a faster way to a piece whose plain
  // object stands by: it is given up once no byte of it came for this long, and it is
  // held to the pace the line shows from this long after its start at the earliest.
  std::chrono::milliseconds extensionIdleLimit{5'000};
  std::chrono::milliseconds extensionGrace{100};
  // The whole session's download rate, all transfers together; 0 for no limit. A body of
  // known size then gets as long as its share of the rate needs.
  std::int64_t maxBytesPerSecond = 0;
  std::string userAgent;  // sent with every request when not empty
  // PEM certificates of authorities trusted besides the system's, for https: a network
  // with a CA of its own, and tests. Empty: the system's alone.
  std::filesystem::path caFile{};
};

}  // namespace quill
