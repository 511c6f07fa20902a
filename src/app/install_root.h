#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quill {

// The install root of this run: "--install-dir" with a leading tilde expanded and made
// absolute, else the per-user default. Neither created nor examined here.
std::filesystem::path installRoot();

// The same rule for a given "--install-dir" value.
std::filesystem::path installRootFrom(const std::optional<std::string>& installDir);

// "~" and "~/x" use the current user's home, "~name" and "~name/x" that user's home;
// anything else, or an unknown user, stays as it is.
std::string expandTilde(const std::string& path);

}  // namespace quill
