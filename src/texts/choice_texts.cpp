// The texts of the store's channels and of a build the player stays on.
#include "texts/texts.h"

namespace quill {

std::string Texts::versionOn(std::string_view version, std::int64_t build, std::optional<std::string_view> channel,
                             bool pinned) const {
  std::string line = this->version(version, build);
  // The channel by its name alone: the line shares the bar with the buttons.
  if (channel) line += " · " + std::string(*channel);
  if (pinned) line += t(" · закреплена", " · pinned");
  return line;
}

std::string Texts::noChannel(std::string_view channel) const {
  return ru() ? "На сервере обновлений нет канала «" + std::string(channel) + "»."
              : "The update server has no channel \"" + std::string(channel) + "\".";
}

std::string Texts::noBuild(std::int64_t build) const {
  return ru() ? "На сервере обновлений нет сборки " + std::to_string(build) + "."
              : "The update server has no build " + std::to_string(build) + ".";
}

std::string Texts::channelMenu() const { return t("Канал", "Channel"); }
std::string Texts::defaultChannelName() const { return t("Основной", "Release"); }
std::string Texts::loadingChannels() const { return t("Загружаем каналы…", "Loading channels…"); }
std::string Texts::channelsUnavailable() const { return t("Каналы недоступны", "Channels are not available"); }
std::string Texts::followNewest() const { return t("Вернуться к новым сборкам", "Follow the newest builds"); }

}  // namespace quill
