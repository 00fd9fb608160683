// The kernel's protected_symlinks rule, applied by a program to the paths it writes whatever the
// sysctl says: in a sticky, world-writable directory (such as /tmp) a symbolic link is followed
// only when it belongs to the caller or to the directory's owner. Anyone may plant a link there;
// only they may not replace one that belongs to somebody else.
#pragma once

#include <string>

// Whether the link at `path` may be followed; true when it is no link (or cannot be looked at).
bool link_may_be_followed(const std::string& path);

// The same for every directory on the way to the file at `path`, and for the links those
// directories' links lead through: false, with the first link refused in `refused`, when one of
// them may not be followed.
bool directories_may_be_followed(const std::string& path, std::string& refused);
