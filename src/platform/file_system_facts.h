#pragma once

namespace quill {

// What the file systems of the system this program is built for make of names and
// modes: facts fixed when it is compiled (the compiler says which system that is; no
// system header is needed). The portable code above the platform takes the rule these
// choose as a value, so that every rule is tested on any system.

#ifdef _WIN32
inline constexpr bool windowsFileSystem = true;
#else
inline constexpr bool windowsFileSystem = false;
#endif

// Names are held as Windows holds them: without regard to case, with device names and
// some characters reserved and trailing dots and spaces dropped (formats/windows_names.h).
inline constexpr bool windowsFileNames = windowsFileSystem;

// Files carry POSIX permission bits, the executable bit among them. Windows' do not:
// a file there is started by what it is, not by a bit.
inline constexpr bool executableBits = !windowsFileSystem;

}  // namespace quill
