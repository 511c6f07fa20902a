/*
 * Builds the texts that "--help" and "--version" print and the option values offered for
 * completion. Each call builds its result anew from literals and Config, with no state kept
 * between calls. Main writes the two texts out as they are, so each must end with its own newline.
 */
#include "app/usage.h"

#include "app/config.h"

namespace quill {

// One long literal, broken only where the default update address is put in; asking updateBaseFrom
// with no setting gives that default. The rest is typed by hand and nothing ties it to the code it
// describes: a new entry in launcherOptions() needs a line here, and so does a changed exit
// status. The default folder is spelled out as "Quillmoor" although installRootFrom takes it from
// Config::installFolderName, so the two must change together. Descriptions start after 23 columns,
// which "--keep-previous SIZE" fills with just one space to spare.
std::string launcherHelp() {
  return "Usage: quillmoor-launcher [--headless | --render-ui PATH] [OPTION]...\n"
         "Keeps the game Quillmoor up to date from its update server and starts it.\n"
         "\n"
         "Modes:\n"
         "  (none)               open the launcher window\n"
         "  --headless           terminal mode: update, print what happens, start the game\n"
         "  --render-ui PATH     draw the window into a 1280x760 PNG file and exit\n"
         "\n"
         "Options:\n"
         "  --install-dir DIR    install root (default: $XDG_DATA_HOME/Quillmoor,\n"
         "                       else ~/.local/share/Quillmoor)\n"
         "  --no-launch          terminal mode: do not start the game afterwards\n"
         "  --json               terminal mode: one JSON object per line instead of text\n"
         "  --verify             hash every installed file again and repair what differs\n"
         "  --limit-rate RATE    keep downloads under RATE bytes per second, all together\n"
         "                       (K and M suffixes: 500K, 2M)\n"
         "  --keep-previous SIZE keep up to SIZE bytes of what an update replaces, to go\n"
         "                       back without the network (K, M, G; 0 keeps nothing;\n"
         "                       default: what it replaced, up to a tenth of the free space)\n"
         "  --channel NAME       follow channel NAME of the update server from now on\n"
         "                       (a beta, say; --channel default: the release again)\n"
         "  --build N            stay on build N of the channel (--build latest: the newest;\n"
         "                       --build previous: the build the last update replaced)\n"
         "  --lang CODE          ru for Russian texts, anything else for English\n"
         "  --state NAME         with --render-ui: ready, checking, downloading, error,\n"
         "                       offline or pinned (default ready)\n"
         "  --help               print this help and exit\n"
         "  --version            print the launcher's version and exit\n"
         "A value may also be joined with \"=\", as in --install-dir=DIR.\n"
         "\n"
         "Environment:\n"
         "  QUILL_UPDATE_URL     update server instead of " +
         Config::updateBaseFrom(std::nullopt).text() +
         "\n"
         "                       (several URLs separated by spaces: mirrors of one store, tried in turn)\n"
         "  QUILL_LIMIT_RATE     the download rate limit when --limit-rate is not given\n"
         "  QUILL_CHANNEL        the channel to follow when --channel is not given\n"
         "  http_proxy, https_proxy, HTTPS_PROXY, no_proxy\n"
         "                       proxy for the update server, as libcurl reads them\n"
         "  QUILL_CA_FILE        PEM certificates of authorities trusted for https\n"
         "                       besides the system's (a network with a CA of its own)\n"
         "  LANGUAGE, LC_ALL, LC_MESSAGES, LANG\n"
         "                       the preferred language when --lang is not given\n"
         "  XDG_DATA_HOME        the install root is $XDG_DATA_HOME/Quillmoor when --install-dir\n"
         "                       is not given (else ~/.local/share/Quillmoor)\n"
         "  XDG_STATE_HOME       the log is appended to $XDG_STATE_HOME/Quillmoor/launcher.log\n"
         "                       (else ~/.local/state/Quillmoor/launcher.log)\n"
         "\n"
         "Exit statuses of the terminal mode:\n"
         "  0    the game is up to date (or offline with a game installed) and was started,\n"
         "       or --no-launch was given\n"
         "  1    the update failed, no game is installed, or the game did not start\n"
         "  2    usage error: unknown option, QUILL_UPDATE_URL is not a usable URL,\n"
         "       or QUILL_CA_FILE is not a readable file\n"
         "  130  interrupted by Ctrl-C (SIGINT); 143 stopped by SIGTERM\n"
         "After a self-update the status is that of the new launcher's run.\n"
         "The render mode exits 0 when the picture was written, 1 when it was not.\n";
}

// Keyed by the option's full name with its dashes. "ready" comes first and is also what main uses
// when "--state" is not given. For "--lang", "en" stands for what any value other than "ru" gives.
// Options with free values, such as "--install-dir" or "--channel", have no entry, so a caller
// must expect a lookup to find nothing.
std::map<std::string, std::vector<std::string>> launcherOptionValues() {
  return {{"--state", {"ready", "checking", "downloading", "error", "offline"}}, {"--lang", {"en", "ru"}}};
}

// Two lines: for version 12, "quillmoor-launcher 12" and then "site " with the address. The number
// is set by the target that links the launcher, so two executables built from the same sources can
// print different ones.
std::string launcherVersionText() {
  return "quillmoor-launcher " + std::to_string(Config::launcherVersion) + "\n" + "site " +
         std::string(Config::siteURL) + "\n";
}

}  // namespace quill
