#pragma once
// What the app shows for this machine and for each of the daemon's tool
// providers.
#include "VabeKit/daemon/DeviceStateProviderKind.h"
