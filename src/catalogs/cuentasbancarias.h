// The bank-account checks that TdmCuentasBancarias and TdmConceptosCredito both offer: statements
// over $1 the company and $2 the account number; a row back means yes.
#pragma once

namespace zf::catalogs {

// The company has an active ("AC") account of that number.
extern const char* const kCuentaActiva;
// The company has an income account ("I" or "G") of that number, whatever its status.
extern const char* const kCuentaDeIngresos;

}  // namespace zf::catalogs
