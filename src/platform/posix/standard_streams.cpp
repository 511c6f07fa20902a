/*
 * Switches stdout to line buffering, in a buffer the C library allocates itself.
 */
#include "platform/standard_streams.h"

#include <cstdio>

namespace quill {

void setUpStandardStreams() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

}  // namespace quill
