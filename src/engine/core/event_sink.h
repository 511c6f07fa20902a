#pragma once

#include <functional>
#include <string>

#include "engine/update_event.h"

namespace quill {

// Where the parts of a run report to the front end. Each part's header says from which
// threads it calls `emit`; `note` is called on the run's thread only.
struct EventSink {
  // Events for the front end; does nothing until set.
  std::function<void(const UpdateEvent&)> emit = [](const UpdateEvent&) {};
  // Lines for the launcher's own log file only, never shown: the reasons behind what the
  // events say in their fixed words. Does nothing until set.
  std::function<void(const std::string& line)> note = [](const std::string&) {};

  // A line of the run's log, as an event that carries nothing else.
  void log(const std::string& line) const {
    UpdateEvent event;
    event.log = line;
    emit(event);
  }
};

}  // namespace quill
