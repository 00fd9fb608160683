// The one way the tests enter a process table of their own: a new PID and mount namespace whose
// first process mounts its own /proc. The zombie_scene helper (a program run before the command
// under test) and run_in_private_table (a test body run in-process) both go through it.
#pragma once

#include <string>

namespace app_test {

// Unshares a PID and a mount namespace, and makes every mount private, so that what is mounted
// afterwards stays in the new namespace. The caller's next child is PID 1 of the new PID
// namespace. False, with why in `error`, where namespaces are not permitted.
bool unshare_own_table(std::string& error);

// In PID 1 of the new namespace: mounts /proc for it, with `options` (such as
// "hidepid=invisible"; empty: none). False, with why in `error`.
bool mount_own_proc(const std::string& options, std::string& error);

} // namespace app_test
