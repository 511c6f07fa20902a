// Platform's own .cpp files speak to the system: allowed.
#include <fcntl.h>
#include <unistd.h>
