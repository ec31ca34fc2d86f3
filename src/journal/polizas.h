// What the preview of TdmPolizas evaluates in process: a line's formula over the catalog's codes,
// and the single value behind one code.
#pragma once
#include <string>

#include "core/dataset.h"
#include "core/value.h"

namespace zf::rpc { class ServerModule; }

namespace zf::journal {

// The value table: the provider of a single-value code for the company, branch and period; 0 for a
// row-set code or one the table does not know.
double obtenerValorOrigenXClave(rpc::ServerModule& m, const std::string& clave, int empresa, int sucursal,
                                const DateTime& fechaini, const DateTime& fechafin);
std::string obtenerValorOrigenXClaveStr(rpc::ServerModule& m, const std::string& clave, int empresa, int sucursal,
                                        const DateTime& fechaini, const DateTime& fechafin);

// A line's formula with the catalog's codes replaced by their values, evaluated with 10 for every
// amount; a blank formula is 0 without any query. Errors come under "Error en TdmPolizas.EvaluaFormula.".
double evaluaFormula(rpc::ServerModule& m, const DataSource* origenes, const std::string& formula, int empresa,
                     int sucursal, const DateTime& fechaini, const DateTime& fechafin);

}  // namespace zf::journal
