// The ERP's partner synchronisation as the customer catalog calls it. The ERP area provides it and the
// host sets it at start (src/host/interfaces.cpp), so the catalog includes nothing of the ERP's.
#pragma once
#include <string>

#include "core/settings.h"
#include "core/value.h"
#include "db/connection.h"
#include "organisation/parametrosinterfaz.h"

namespace zf::catalogs {

struct ResultadoSincronizacion {
    std::string resultado;
    int folio = 0;
};

using SincronizacionSocios = ResultadoSincronizacion (*)(db::Connection& principal, const Settings& s,
                                                          const organisation::TParametrosInterfazQ7& p, int empresa,
                                                          const std::string& sistema_id,
                                                          const std::string& usuariosis, const DateTime& fechainicio,
                                                          bool parcial);

void defineSincronizacionSocios(SincronizacionSocios f);
// The synchronisation the host set; none set is an error.
ResultadoSincronizacion sincronizaSocios(db::Connection& principal, const Settings& s,
                                         const organisation::TParametrosInterfazQ7& p, int empresa,
                                         const std::string& sistema_id, const std::string& usuariosis,
                                         const DateTime& fechainicio, bool parcial);

}  // namespace zf::catalogs
