#pragma once
// A server on 127.0.0.1 that takes every connection and never reads or answers
// a byte, as a Drive whose machine hangs behind a live network: a client's
// request goes out and nothing ever comes back. The connections close when it
// goes away.
#include <string>
#include <thread>

#include "platform/posix/FileDescriptor.h"

namespace testsupport {

class SilentServer {
 public:
  // Listens at once; throws std::system_error when it cannot.
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string origin() const;  // "http://127.0.0.1:<port>"

 private:
  platform::FileDescriptor listener_;
  platform::FileDescriptor stop_;  // an eventfd, readable once the server goes away
  int port_ = 0;
  std::thread acceptor_;
};

}  // namespace testsupport
