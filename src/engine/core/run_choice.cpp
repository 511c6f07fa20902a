#include "engine/core/run_choice.h"

#include "formats/store_channels.h"

namespace quill {

PlayerChoice RunChoice::record() const {
  PlayerChoice choice;
  if (channel != defaultChannel) choice.channel = channel;
  choice.build = pinned;
  return choice;
}

std::string RunChoice::described() const {
  return channelShown(channel) + (pinned ? ", pinned to build " + std::to_string(*pinned) : ", its newest build");
}

ChoiceInEffect choiceOf(const PlayerChoice& recorded) {
  return {recorded.channel.value_or(std::string(defaultChannel)), recorded.build};
}

RunChoice runChoiceOf(const PlayerChoice& recorded, const ChoiceRequest& request) {
  const ChoiceInEffect before = choiceOf(recorded);
  RunChoice choice;
  choice.channel = request.channel.value_or(before.channel);
  if (request.build) {
    if (request.build->kind == BuildRequest::Kind::number) choice.pinned = request.build->number;
    // Which build that is only the root's kept record tells (the run pins it there);
    // going back is asked for whatever the record says.
    if (request.build->kind == BuildRequest::Kind::previous) {
      choice.asked = true;
      return choice;
    }
  } else if (choice.channel == before.channel) {
    // A pin names a build of its own channel.
    choice.pinned = before.pinnedBuild;
  }
  choice.asked = choice.inEffect() != before;
  return choice;
}

}  // namespace quill
