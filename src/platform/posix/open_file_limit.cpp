/*
 * Raises the process's soft limit on open files towards the wanted number and returns the limit to
 * reckon with. It neither goes above the hard limit nor lowers the current one.
 */
#include "platform/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace quill {

std::int64_t raiseOpenFileLimit(std::int64_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  const auto current = static_cast<std::int64_t>(limit.rlim_cur);
  if (limit.rlim_cur == RLIM_INFINITY || current >= wanted) return limit.rlim_cur == RLIM_INFINITY ? wanted : current;
  // With 1024 now, a hard limit of 4096 and 10000 wanted, this gives 4096.
  const rlim_t raised = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted)
                                                        : std::min(static_cast<rlim_t>(wanted), limit.rlim_max);
  if (raised <= limit.rlim_cur) return current;
  limit.rlim_cur = raised;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<std::int64_t>(raised) : current;
}

}  // namespace quill
