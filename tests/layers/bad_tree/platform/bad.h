#pragma once
// A platform header the other layers include, with a system header in it: refused.
#include <sys/stat.h>
