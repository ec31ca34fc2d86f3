#include "catalogs/sincronizacionsocios.h"

#include <atomic>

#include "core/error.h"

namespace zf::catalogs {

namespace {
// Set once at start and read by every call; atomic, since a second server in one process sets it again.
std::atomic<SincronizacionSocios> sincronizacion{nullptr};
}  // namespace

void defineSincronizacionSocios(SincronizacionSocios f) { sincronizacion.store(f); }

ResultadoSincronizacion sincronizaSocios(db::Connection& principal, const Settings& s,
                                         const organisation::TParametrosInterfazQ7& p, int empresa,
                                         const std::string& sistema_id, const std::string& usuariosis,
                                         const DateTime& fechainicio, bool parcial) {
    SincronizacionSocios f = sincronizacion.load();
    if (!f) throw Error("La sincronización de socios con el ERP no está disponible.");
    return f(principal, s, p, empresa, sistema_id, usuariosis, fechainicio, parcial);
}

}  // namespace zf::catalogs
