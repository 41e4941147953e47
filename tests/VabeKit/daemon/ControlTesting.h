#pragma once
// How test failures show the control protocol's values.
#include <ostream>

#include "VabeKit/daemon/ControlProtocol.h"
#include "VabeKit/daemon/ControlProtocolEvents.h"

namespace VabeKit {

inline void PrintTo(const ControlError& error, std::ostream* out) { *out << "ControlError(" << error.description() << ")"; }
inline void PrintTo(const ControlEvent& event, std::ostream* out) { *out << "ControlEvent(" << event.description() << ")"; }

}  // namespace VabeKit
