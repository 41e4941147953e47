#pragma once
// Files that are no regular file, made inside a test's own folder: a test never
// aims a program at a system file such as /dev/null, which a program that
// wrongly writes there would replace for the whole machine.
#include <filesystem>
#include <string>

namespace testsupport {

// A named pipe at `path`.
void makeNamedPipe(const std::filesystem::path& path);
// A Unix socket's file at `path`, which any user can make; nothing listens on it.
void makeSocketFile(const std::filesystem::path& path);

// A device at `path` when this process may make one (as root, mknod of a
// character device that reads as empty and takes any write, as the null device
// does); otherwise a socket. Gives what it made as the host names it: "a device"
// or "a socket".
std::string makeDeviceOrSocket(const std::filesystem::path& path);

}  // namespace testsupport
