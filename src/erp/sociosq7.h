// The company's customers as ERP business partners: the local partner and account reads both routes
// share, the direct synchronisation into the ERP's tables and the local synchronisation log.
#pragma once
#include <string>

#include "catalogs/sincronizacionsocios.h"
#include "core/settings.h"
#include "db/connection.h"
#include "db/result.h"
#include "erp/conexionq7.h"

namespace zf::erp {

// The partner query: every selected customer with its texts as the ERP compares them (naturaleza,
// estatus_rec, tipo, ciudad, estado, dias as text, nulls as empty), composite_name and cuentas_ok.
db::Result sociosLocales(db::Connection& c, int empresa, bool parcial);
// The account query: the selected customers' accounts, the bank as its clave.
db::Result cuentasLocales(db::Connection& c, int empresa, bool parcial);

using catalogs::ResultadoSincronizacion;

// SincronizarSocios through the ERP's database: every partner in its own ERP transaction, then the local
// log and the flags of the customers written or found unchanged in one local transaction.
ResultadoSincronizacion sincronizarSociosQ7(db::Connection& principal, ConexionQ7& q7, int empresa,
                                            const std::string& sistema_id, const std::string& usuariosis,
                                            bool parcial);

// The run of the log with these values, 0 when there is none.
int buscaSincronizacion(db::Connection& c, int empresaQ7, const std::string& usuariosis, const DateTime& inicio,
                        bool parcial);

}  // namespace zf::erp
