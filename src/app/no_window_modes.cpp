#include "app/print_line.h"
#include "app/window_modes.h"
#include "texts/texts.h"

namespace quill {

// A usage error, as an unknown option is: nothing is started or updated.
std::int32_t runWindow(Language language) {
  printErrorLine(Texts(language).noWindow());
  return 2;
}

std::int32_t renderWindow(const std::string&, const std::string&, Language language) { return runWindow(language); }

}  // namespace quill
