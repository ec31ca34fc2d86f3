// TParametrosInterfazQ7: a company's ERP interface settings (parameters of module "INTER") and the
// company and plant numbers the ERP knows it by. One record and one reader for every sender.
#pragma once
#include <string>

#include "core/settings.h"
#include "db/connection.h"

namespace zf::organisation {

struct TParametrosInterfazQ7 {
    bool existenparametros = false;
    std::string empresaRFC;
    bool aplica_interfazconcxp = false;  // INTAC
    bool genera_cxpenlinea = false;      // INTGL
    int empresa_equivalente = 0;
    int sucursal_equivalente = 0;
    int planta_aplicafactura = 0;        // INTPE
    std::string url_ws, usuario_ws, password_ws;  // INTHW, INTUW, INTCW (opened)
    std::string host_bd;                 // INTHB
    int puerto_bd = 0;                   // INTPB
    std::string nombre_bd, usuario_bd, password_bd;  // INTNB, INTUB, INTCB (opened)
    std::string url_wsSS;                // INWSS
    int tiempo_wsSS = 0;                 // INTSS, minutes
};

// Where the company's ERP number comes from: the branch's equivalence row (the interface module's
// copy) or the company's own (the customers module's copy); the plant is always the branch's.
enum class EquivalenciaEmpresa { DeSucursal, DeEmpresa };

// obtenerparametrosinterfaz_q7 on the caller's connection; passwords come back opened, for the
// senders only. A non-integer INTPE raises; a non-integer INTPB or INTSS reads as 0.
TParametrosInterfazQ7 obtenerparametrosinterfaz_q7(db::Connection& c, const Settings& s, int empresa, int sucursal,
                                                    EquivalenciaEmpresa origen = EquivalenciaEmpresa::DeSucursal);

}  // namespace zf::organisation
