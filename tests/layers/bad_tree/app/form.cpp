// A form's own header is for platform alone.
#include "platform/windows/fine_form.h"
