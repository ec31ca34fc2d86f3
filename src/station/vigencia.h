// The validity period shared by fuel prices, branch and shipment freight and IEPS quotas: a dated
// value row of a scope, both days included, "AC" in force, the open period ending on 2099-12-31.
#pragma once
#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace zf::station {

inline constexpr const char* kFinAbierto = "2099-12-31";
inline const Date kFinAbiertoFecha{2099, 12, 31};

// The one text for a period that cannot be closed.
inline constexpr const char* kErrorVigencia =
    "Ocurrió un error intente nuevamente o contacte al departamento de sistemas.";
inline constexpr const char* kNoIniciaDespues = "La nueva vigencia no inicia después de la vigencia que cierra.";

// Where a period's rows live: the table, its key and the columns of its scope (company first).
struct TablaVigencia {
    const char* tabla;
    const char* llave;
    std::vector<const char*> alcance;
};
inline const TablaVigencia kVigenciaPrecios{"productos_vigencia_precios", "vigencia_precios_id",
                                            {"empresa_id", "sucursal_id", "producto_id"}};
inline const TablaVigencia kVigenciaFletesEmb{"fletes_vigencias_emb", "flete_vigencia_id",
                                              {"empresa_id", "sucursal_id", "proveedor_id"}};

// The condition "the active row of `alias` covering day $n" (the day part of the value bound there).
inline std::string vigenteEl(const std::string& alias, int n) {
    std::string p = "$" + std::to_string(n) + "::date";
    return alias + ".estatus = 'AC' and " + p + " between " + alias + ".fecha_inicial and " + alias + ".fecha_final";
}

// Closes period `id` on `fin`, locking it. A period of another scope, or one that would not start
// before `nuevoInicio` (when given), is refused; an id that names no row changes nothing and
// answers false (the first period of a scope).
bool cierraPeriodo(db::Connection& c, const TablaVigencia& t, int id, const std::vector<int32_t>& alcance,
                   const Date& fin, const Date* nuevoInicio = nullptr);

// "Vigencia del dd/mm/yyyy al dd/mm/yyyy, Precio: 21.5" with the given opening and amount label; the
// amount as a plain decimal with the digits it needs.
std::string textoVigencia(db::Connection& c, const std::string& inicio, const Value& fini, const Value& ffin,
                          const std::string& etiqueta, const Value& importe);

}  // namespace zf::station
