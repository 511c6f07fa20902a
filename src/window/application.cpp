#include "window/application.h"

namespace quill {

std::unique_ptr<QApplication> makeApplication() {
  // QApplication keeps references to these for its whole life.
  static int argc = 1;
  static char name[] = "quillmoor-launcher";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QApplication>(argc, argv);
}

}  // namespace quill
