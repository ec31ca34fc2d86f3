// What a lower area calls of a higher one, handed to it here at start: the lower area declares the
// interface and includes nothing above itself.
#include "catalogs/sincronizacionsocios.h"
#include "erp/sincronizasociosq7.h"
#include "host/modules.h"

namespace zf::host {

void wireInterfaces() { catalogs::defineSincronizacionSocios(&erp::sincronizaSociosDelCatalogo); }

}  // namespace zf::host
