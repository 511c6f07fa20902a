#include <cstdio>
#include <cstdlib>

#include "app/arguments.h"
#include "app/headless.h"
#include "app/options.h"
#include "app/print_line.h"
#include "app/usage.h"
#include "app/window_modes.h"
#include "platform/large_buffers.h"
#include "platform/process_arguments.h"
#include "platform/run_program.h"
#include "platform/standard_streams.h"
#include "platform/user_directories.h"
#include "texts/language.h"

int main() {
  // Before any thread: a run of many transfer threads must not keep each one's buffers.
  quill::mapLargeBuffersApart();
  // Every line must reach a pipe or file as soon as it is complete.
  quill::setUpStandardStreams();
  // A parent that ignores SIGCHLD passes that on; the programs we wait for (the new
  // launcher after a self-update) must still be waited for.
  quill::restoreChildWaiting();

  if (quill::hasFlag("--help")) {
    std::fputs(quill::launcherHelp().c_str(), stdout);
    return 0;
  }
  if (quill::hasFlag("--version")) {
    std::fputs(quill::launcherVersionText().c_str(), stdout);
    return 0;
  }
  // The player's language, chosen once here and handed to whatever shows texts.
  const quill::Language language = quill::languageOf(quill::arg("--lang"), quill::preferredLanguages());
  if (quill::hasFlag("--headless")) {
    // A script's typo must not start or update anything it did not ask for: every
    // argument is an option or an option's value.
    if (const auto unknown = quill::unexpectedArgumentIn(quill::processArguments(), quill::launcherOptions())) {
      quill::printErrorLine("error: " + *unknown + "; see --help");
      return 2;
    }
    return quill::Headless::run(language);
  }
  if (const auto out = quill::arg("--render-ui")) {
    return quill::renderWindow(*out, quill::arg("--state").value_or("ready"), language);
  }
  return quill::runWindow(language);
}
