// The bank-account checks that TdmCuentasBancarias and TdmConceptosCredito both offer, on the
// caller's connection.
#pragma once
#include <string>

#include "db/connection.h"

namespace zf::catalogs {

// The company has an active ("AC") account of that number.
bool existeCuentaBancaria(db::Connection& c, int empresa, const std::string& cuenta);
// The company has an income account ("I" or "G") of that number, whatever its status.
bool cuentaBancariaEsAcreedora(db::Connection& c, int empresa, const std::string& cuenta);

}  // namespace zf::catalogs
