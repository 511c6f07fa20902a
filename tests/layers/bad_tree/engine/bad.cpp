// A layer above platform that speaks to the system itself: the check must refuse it.

#include <unistd.h>

#include <vector>
