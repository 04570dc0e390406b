// Private tmpfs over the camera's fixed writable places (/tmp, /var, ...) for tests that run
// camera programs outside a sandbox, in a mount namespace of their own. The source and build
// trees stay reachable at their paths even when the checkout lives under the covered folder.
#pragma once

// Mounts a tmpfs with the given options on dir. Returns 0, or -1 with a message in err.
int CamTest_MountPrivateTmpfs(const char *dir, const char *options, char *err, int err_len);
