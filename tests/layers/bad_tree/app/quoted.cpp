// A system header in quotes is still one; so are <cerrno> and <csignal>, and Windows's.
#include "sys/mman.h"
#include <cerrno>
  #  include <windows.h>
