/*
 * Holds the fixed table of options the launcher knows; main checks a headless run's arguments
 * against it and refuses what is not listed.
 */
#include "app/options.h"

#include <array>

namespace quill {
namespace {

constexpr std::array launcherOptionList = {
    KnownOption{"--headless"},
    KnownOption{"--render-ui", true},
    KnownOption{"--state", true},
    KnownOption{"--install-dir", true},
    KnownOption{"--no-launch"},
    KnownOption{"--lang", true},
    KnownOption{"--json"},
    KnownOption{"--help", false, 'h'},
    KnownOption{"--version", false, 'v'},
    KnownOption{"--verify"},
    KnownOption{"--limit-rate", true},
    KnownOption{"--keep-previous", true},
    KnownOption{"--channel", true},
    KnownOption{"--build", true},
};

}  // namespace

// The span views an array with static storage, so it stays valid for the whole run.
std::span<const KnownOption> launcherOptions() { return launcherOptionList; }

}  // namespace quill
