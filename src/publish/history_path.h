#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "formats/store_layout.h"

namespace quill {

// Where a build's manifest is kept in the store's history: "builds/<build>.json".
inline std::filesystem::path historyPath(const std::filesystem::path& store, std::int64_t build) {
  return store / storeBuilds / (std::to_string(build) + ".json");
}

}  // namespace quill
