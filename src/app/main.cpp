#include <cstdio>
#include <exception>

#include "app/arguments.h"
#include "app/config.h"
#include "app/install_root.h"

namespace {

int headless() {
  try {
    const auto root = quill::installRoot();
    const auto base = quill::Config::updateBase();
    std::printf("terminal mode is not built yet (install root %s, update base %s)\n", root.c_str(),
                base.text().c_str());
  } catch (const std::exception& error) {
    std::printf("error: %s\n", error.what());
  }
  return 2;
}

}  // namespace

int main() {
  // Every line must reach a pipe or file as soon as it is complete.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

  if (quill::hasFlag("--headless")) return headless();
  if (quill::arg("--render-ui")) {
    std::printf("the snapshot renderer is not built yet\n");
    return 2;
  }
  std::printf("the launcher window is not built yet\n");
  return 2;
}
