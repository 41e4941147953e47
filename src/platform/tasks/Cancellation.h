#pragma once
// The task runtime's cancellation error and check live with the task runtime.
#include "platform/tasks/Task.h"
