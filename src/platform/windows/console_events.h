#pragma once

namespace quill {

// What the interrupt watcher does with a console control event (CTRL_C_EVENT and the
// rest, by number), as the handler it registers does it: false for an event it does not
// take, and for any event while no watcher lives. Exposed so that tests can deliver the
// events a test cannot make a console send (its close, a logoff, a shutdown). Like the
// system's own delivery, a close, logoff or shutdown never returns.
bool deliverConsoleEvent(unsigned long event);

}  // namespace quill
