#include "texts/language.h"

#include "app/arguments.h"
#include "platform/process_arguments.h"
#include "platform/user_directories.h"

namespace quill {

bool choosesRussian(const std::vector<std::string>& arguments, const std::vector<std::string>& preferredLanguages) {
  if (auto code = argIn(arguments, "--lang")) return *code == "ru";
  const std::string first = preferredLanguages.empty() ? "en" : preferredLanguages.front();
  return first.starts_with("ru");
}

bool processUsesRussian() {
  // A function-local static is initialised once, even when threads race to it.
  static const bool russian = choosesRussian(processArguments(), preferredLanguages());
  return russian;
}

}  // namespace quill
