#include "platform.h"

namespace platform {

void startProcessGuard()
{
}

} // namespace platform
