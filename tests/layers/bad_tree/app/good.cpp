#include "app/good.h"

#include <QWidget>
#include <filesystem>
#include <openssl/evp.h>

#include "platform/fine.h"
