// quill-delay-proxy LISTEN-PORT TARGET-PORT [ONE-WAY-MS]: a line with a round trip on
// loopback, for scripts/compare. Runs until it is stopped (SIGINT or SIGTERM).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/delay_proxy.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: quill-delay-proxy LISTEN-PORT TARGET-PORT [ONE-WAY-MS, default 20]\n");
    return 2;
  }
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);  // before the relay's thread starts
  const quill::testing::DelayProxy proxy(std::stoi(argv[2]),
                                         std::chrono::milliseconds(argc == 4 ? std::stoi(argv[3]) : 20),
                                         std::stoi(argv[1]));
  int signal = 0;
  sigwait(&stopping, &signal);
  return 0;
}
