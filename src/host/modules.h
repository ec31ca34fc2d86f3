// The one list of module registrations.
#pragma once
#include "rpc/registry.h"

namespace zf::host {

// Wires the interfaces first (wireInterfaces), then publishes every module.
void publishAll(rpc::Registry& r);
// Hands the lower areas what the higher ones provide them (src/host/interfaces.cpp).
void wireInterfaces();

}  // namespace zf::host
