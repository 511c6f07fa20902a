#include <cstdio>

#include "app/arguments.h"
#include "app/headless.h"

int main() {
  // Every line must reach a pipe or file as soon as it is complete.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

  if (quill::hasFlag("--headless")) return quill::Headless::run();
  if (quill::arg("--render-ui")) {
    std::printf("the snapshot renderer is not built yet\n");
    return 2;
  }
  std::printf("the launcher window is not built yet\n");
  return 2;
}
