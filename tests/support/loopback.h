#pragma once

namespace quill::testing {

// A port on 127.0.0.1 that nobody listens on right now.
int freePort();

// Whether something accepts connections on 127.0.0.1 at this port.
bool answers(int port);

}  // namespace quill::testing
