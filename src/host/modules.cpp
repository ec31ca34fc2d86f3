#include "host/modules.h"

namespace zf {
namespace security {
void publishSAutenticacion(rpc::Registry&);
}
}  // namespace zf

namespace zf::host {

void publishAll(rpc::Registry& r) {
    security::publishSAutenticacion(r);
}

}  // namespace zf::host
