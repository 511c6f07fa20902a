#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill {

// Which file system's rules a build's names are held to. Every path a manifest may give
// is one a POSIX file system holds as it stands; Windows refuses or changes some of
// them. The launcher takes the rules of the system it is built for
// (platform/file_system_facts.h); the publisher holds every build to Windows' rules too.
enum class FileNameRules { posix, windows };

// Why Windows cannot hold the "/"-separated path (or folder name) `path` as it stands,
// in English, to follow the path in a message ("holds \"?\", which Windows does not allow
// in a name"); nothing when it can. The first fault of its first faulty name:
//  - a device name: CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9 and COM¹, COM², COM³,
//    LPT¹, LPT², LPT³ (the superscript digits, which Windows counts as digits), in any
//    case, alone or before an extension ("nul.txt", "Com1.tar.gz") and with spaces before
//    it ("nul .txt"). COM0 and LPT0 open no device on today's Windows, but its rules
//    reserve them and tools refuse them, so they are refused here too;
//  - a character Windows does not allow in a name: < > " | ? * (a backslash, and the
//    control characters Windows refuses, are refused on every system already);
//  - ":", which names an alternate data stream of the file ("name:stream");
//  - a dot or a space at the end of a name, which Windows drops ("a.txt." is "a.txt").
// Names that differ only in case are faults of a whole list: windows_name_clashes.h.
// Errors: none. Threads: any.
std::optional<std::string> windowsNameFault(std::string_view path);

}  // namespace quill
