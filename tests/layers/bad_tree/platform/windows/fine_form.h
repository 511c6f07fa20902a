#pragma once
// A form's own header may speak to the system.
#include <windows.h>
