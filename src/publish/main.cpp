// quillmoor-publish: turns a game's application folder into a build on an update store.
#include <cstdio>
#include <string>
#include <vector>

#include "publish/command_line.h"
#include "publish/publisher.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  quill::PublishCommand command;
  try {
    command = quill::parsePublishCommand(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const quill::UsageError& error) {
    std::fprintf(stderr, "quillmoor-publish: %s\n%s", error.what(), quill::publishUsage().c_str());
    return 2;
  }
  switch (command.action) {
    case quill::PublishCommand::Action::help:
      std::fputs(quill::publishUsage().c_str(), stdout);
      return 0;
    case quill::PublishCommand::Action::version:
      std::fputs(quill::publishVersionText().c_str(), stdout);
      return 0;
    case quill::PublishCommand::Action::publish:
      break;
  }
  try {
    const quill::PublishSummary summary = quill::publish(command.request);
    std::printf("published %s %s (build %lld): %lld files, %lld bytes; %lld new objects, %lld new bytes\n",
                summary.manifest.app.c_str(), summary.manifest.version.c_str(),
                static_cast<long long>(summary.manifest.build), static_cast<long long>(summary.files),
                static_cast<long long>(summary.bytes), static_cast<long long>(summary.newObjects),
                static_cast<long long>(summary.newBytes));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillmoor-publish: %s; nothing was published\n", error.what());
    return 1;
  }
}
