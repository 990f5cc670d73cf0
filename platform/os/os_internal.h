// Internal to platform/os: shared pieces of the kernel-object files.
#pragma once
#include <condition_variable>

#include "platform/os/waitable.h"
#include "platform/os/win32.h"

namespace kelos::detail {

// The object behind GetCurrentThread(): never deleted, never signalled.
KernelObject* CurrentThreadPseudo();

}  // namespace kelos::detail
