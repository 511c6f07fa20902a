/*
 * Turns the channel and build settings into one ChoiceRequest. choiceFrom picks which channel
 * source counts and has its name checked, then hands a given build option to the parser; a bad
 * value leaves as a SettingError. A setting that is not given leaves its field as ChoiceRequest
 * initialises it.
 */
#include "app/choice_setting.h"

#include <charconv>
#include <cstdint>

#include "app/setting_error.h"
#include "formats/store_channels.h"

namespace quill {
namespace {

std::string checkedChannel(const std::string& name, const std::string& setting) {
  if (const auto fault = channelNameFault(name)) {
    throw SettingError(setting + " takes a channel's name, and \"" + name + "\" " + *fault);
  }
  return name;
}

BuildRequest buildOf(const std::string& text) {
  if (text == "latest") return {BuildRequest::Kind::latest, 0};
  if (text == "previous") return {BuildRequest::Kind::previous, 0};
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Digits must fill the whole text, so "12a" is refused, and so is "-1".
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < 0) {
    throw SettingError("--build takes a build number, \"latest\" or \"previous\", not \"" + text + "\"");
  }
  return {BuildRequest::Kind::number, number};
}

}  // namespace

ChoiceRequest choiceFrom(const std::optional<std::string>& channelOption,
                         const std::optional<std::string>& channelVariable,
                         const std::optional<std::string>& buildOption) {
  ChoiceRequest request;
  // A given option wins even when empty, and the variable is then not checked at all.
  if (channelOption) {
    request.channel = checkedChannel(*channelOption, "--channel");
  } else if (channelVariable && !channelVariable->empty()) {
    request.channel = checkedChannel(*channelVariable, "QUILL_CHANNEL");
  }
  if (buildOption) request.build = buildOf(*buildOption);
  return request;
}

}  // namespace quill
