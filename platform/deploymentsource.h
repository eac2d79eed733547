#pragma once

namespace platform {

// Whether the environment may name the deployment file. The file chooses the
// backend, the trusted CA and the publisher key of downloaded programs. On
// Linux the client runs as the user, whose environment it is anyway; on
// Windows it runs elevated, and a variable that any program of the user can
// set must not steer it.
bool environmentChoosesDeployment();

} // namespace platform
