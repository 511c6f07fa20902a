#pragma once

#include <chrono>
#include <stop_token>

namespace quill {

// Waits for the given time, or less when a stop is requested. True when the whole
// time passed, false when the wait was cut short.
bool pauseFor(std::chrono::milliseconds duration, std::stop_token stop);

}  // namespace quill
