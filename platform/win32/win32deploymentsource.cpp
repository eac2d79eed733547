#include "platform/deploymentsource.h"

namespace platform {

bool environmentChoosesDeployment()
{
    // Only the file beside the executable counts: the installation folder is
    // writable by administrators alone, the user's environment by any of the
    // user's programs.
    return false;
}

} // namespace platform
