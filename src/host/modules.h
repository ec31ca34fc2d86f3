// The one list of module registrations.
#pragma once
#include "rpc/registry.h"

namespace zf::host {

void publishAll(rpc::Registry& r);

}  // namespace zf::host
