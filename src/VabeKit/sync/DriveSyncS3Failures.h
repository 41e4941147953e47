#pragma once
// How the engine reads object store failures where the answer decides what it
// does next.
#include "VabeKit/client/DriveS3Error.h"

namespace VabeKit::DriveSyncS3Failures {

// Failures that say nothing about the store's handling of a request: it never
// got a considered answer (no connection, a refused key, a busy or failing
// server, cancellation), so they are the caller's to see.
inline bool isPassing(const DriveS3Error& error) {
  using Kind = DriveS3Error::Kind;
  switch (error.kind()) {
    case Kind::unauthorized:
    case Kind::transport:
    case Kind::slowDown:
    case Kind::cancelled:
      return true;
    case Kind::server:
      return error.status() >= 500;
    default:
      return false;
  }
}

}  // namespace VabeKit::DriveSyncS3Failures
