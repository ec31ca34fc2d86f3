#include "host/modules.h"

// Each module file defines one publish function; this is the one list that calls them.
namespace zf {
namespace security {
void publishSAutenticacion(rpc::Registry&);
void publishUsuarios(rpc::Registry&);
void publishPerfilDatos(rpc::Registry&);
}  // namespace security
namespace organisation {
}  // namespace organisation
namespace catalogs {
}  // namespace catalogs
namespace services {
}  // namespace services
}  // namespace zf

namespace zf::host {

void publishAll(rpc::Registry& r) {
    // security
    security::publishSAutenticacion(r);
    security::publishUsuarios(r);
    security::publishPerfilDatos(r);
    // organisation
    // catalogs
    // services
}

}  // namespace zf::host
