// The origin providers of TdmPolizas: for a company, a branch and a period, the amount behind a
// single-value origin code or the rows behind a row-set code. Declared as data in proveedores.cpp;
// they read only.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogs/catalogform.h"
#include "core/dataset.h"
#include "db/connection.h"

namespace zf::rpc {
class ServerModule;
struct Method;
}  // namespace zf::rpc

namespace zf::journal {

// The arguments of a provider, in signature order: family arguments, empresa, sucursal, fechaini, fechafin.
enum class Firma {
    Periodo,                 // empresa, sucursal, fechaini, fechafin
    Empresa,                 // empresa, fechaini, fechafin
    Naturaleza,              // naturaleza, empresa, fechaini, fechafin
    ConceptoImporte,         // concepto, importe, empresa, fechaini, fechafin
    ConceptoCuenta,          // concepto, columna, cuenta_contable, empresa, sucursal, fechaini, fechafin
    ConceptoCuentaAplicado,  // concepto, columna, cuenta_contable, empresa, fechaini, fechafin
    Origen,                  // origen, empresa, sucursal, fechaini, fechafin
    PeriodoFecha,            // empresa, sucursal, fechaini, fechafin, columna_fecha
};

// An argument that names SQL: each accepted value (letter case aside) stands for a fixed fragment put
// in place of `marca`; any other value is refused with `rechazo` before a statement runs.
struct Selector {
    std::string argumento;  // "importe", "columna" or "cuenta_contable"
    std::string marca;
    std::vector<std::pair<std::string, std::string>> valores;
    std::string rechazo;
};

// How a provider reads the family and the product letter of its `origen` text. The family stands for a
// fixed fragment put in place of "{importe}" (no list: any family); the product for "{producto}": no
// filter, `filtro` with :producto bound to the product's description, or nothing.
struct LecturaOrigen {
    bool penultima = false;           // the letter is the second-to-last character; else the fifth, after a
                                      // four-letter family, parentheses removed
    bool desconocidaFiltra = false;   // an unknown letter selects nothing; else no product filter
    std::vector<std::pair<std::string, std::string>> familias;
    std::string rechazo;              // a family not in `familias`
    std::string filtro;
    bool formula = true;              // the evaluator passes the line's formula text; else the code itself
};

struct Proveedor {
    std::string nombre;
    Firma firma = Firma::Periodo;
    bool filas = false;         // a row set; else one value
    bool mayorQueCero = false;  // the value only when above 0, else 0
    bool moneda = false;        // the value read as a currency amount, four decimals
    std::vector<std::string> claves = {};  // origin codes served with constant family arguments
    std::string error = {};     // prefix of a wrapped error; empty: the cause passes unchanged
    // Named parameters :empresa, :sucursal, :fechaini, :fechafin, the family's (:concepto, :naturaleza),
    // :jarreo (the company's jarreo condition) and those of `fijos`. "{sucursal}" stands for the branch
    // rule on `columnaSucursal`: 0 or less, every branch.
    std::string sql = {};
    std::string columnaSucursal = {};
    std::vector<std::pair<std::string, std::string>> fijos = {};
    std::vector<Selector> selectores = {};
    std::optional<LecturaOrigen> origen = {};
    std::vector<std::string> suma = {};  // a value that adds these providers' values, same arguments
    bool planPorLlamada = false;    // planned for each call's arguments, not kept
};

// Every provider, in the order they are published.
const std::vector<Proveedor>& proveedores();
// A provider by name, without regard to case; null when there is none.
const Proveedor* proveedor(std::string_view nombre);
// The argument kinds of a signature.
std::vector<catalogs::Arg> argumentos(Firma f);

// Which provider serves an origin code, and the family arguments the code passes it.
struct Servicio {
    const Proveedor* proveedor = nullptr;
    std::vector<Value> constantes;
};
std::optional<Servicio> servicio(std::string_view clave);
// The whole argument list of a code's provider for a company, branch and period.
std::vector<Value> argumentosDe(const Servicio& s, int empresa, int sucursal, const DateTime& fechaini,
                                const DateTime& fechafin);

// The statement a provider runs for its arguments; `jarreo` is the company's jarreo condition.
// Refuses a selector's unknown value (with the bare refusal, no prefix).
struct Sentencia {
    std::string sql;
    db::Params params;
};
Sentencia sentencia(const Proveedor& p, const std::vector<Value>& args, const std::string& jarreo);

// In process, on the module's connection. A value is the exact decimal text the database summed
// ("0" for nothing), rounded to four decimals where the provider reads currency.
std::string valor(rpc::ServerModule& m, const Proveedor& p, const std::vector<Value>& args);
Dataset filas(rpc::ServerModule& m, const Proveedor& p, const std::vector<Value>& args);

// The published methods of the providers.
std::vector<rpc::Method> metodosProveedores();

}  // namespace zf::journal
