/*
 * Answers yes unconditionally: here the environment may choose the deployment.
 */
#include "platform/deploymentsource.h"

namespace platform {

bool environmentChoosesDeployment()
{
    return true;
}

} // namespace platform
