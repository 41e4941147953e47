#pragma once
// The process's file mode creation mask, read without being changed.
//
// umask(2) only tells the mask by setting a new one, and the mask belongs to the
// whole process: a file another thread makes while it is changed would be made
// without it. The kernel shows the mask in /proc/self/status ("Umask:"), so it
// is read there instead.
#include <sys/types.h>

namespace platform {

// The mask. Where /proc cannot tell it, 077: what is made with it then stays
// private to its owner, never more open than the user asked for.
mode_t processUmask();

}  // namespace platform
