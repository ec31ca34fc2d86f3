// Companies, branches, users and their numbers in the administrative application, for the tests of
// both equivalence modules.
#pragma once
#include "fixtures.h"

namespace zf::test {

// User 1 is "SUPERUSER"; user 2 is linked to companies 3 (from "OV") and 4 (from "ZF") and to branches
// 30 and 40 only. Company 5 and branch 31 are out of user 2's sight; branch 32 has no equivalence row.
inline void equivalencias() {
    usuario(1, "SUPERUSER");
    usuario(2, "CAJERO");
    empresa(3, 0, "TRES");
    empresa(4, 0, "CUATRO");
    empresa(5, 0, "CINCO");
    empresa(6, 0, "SEIS");
    sucursal(30, 3, 1, "CENTRO");
    sucursal(31, 3, 2, "NORTE");
    sucursal(32, 3, 3, "SUR");
    sucursal(40, 4, 1, "PLAYA");
    sucursal(50, 5, 1, "LAGO");
    sql().exec(R"(insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values (2, 3, 'OV'), (2, 4, 'ZF'))");
    sql().exec(R"(insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id)
                  values (2, 3, 30, 'OV'), (2, 4, 40, 'ZF'))");
    sql().exec("insert into orvantis.equivalencia_empresas (empresa_id, empresa_ov) values (3, 300), (4, 400), (5, 500)");
    sql().exec(R"(insert into orvantis.equivalencia_sucursales (empresa_id, sucursal_id, empresa_ov, sucursal_ov, punto_venta)
                  values (3, 30, 300, 31, 1), (3, 31, 300, 32, null), (4, 40, 400, 41, 2), (5, 50, 500, 51, 3))");
}

// A company's number, or -1 when it has no row.
inline int empresaOV(int empresa) {
    return sql().value<std::optional<int>>("select empresa_ov from orvantis.equivalencia_empresas where empresa_id = $1",
                                           empresa)
        .value_or(-1);
}

// "empresa_ov/sucursal_ov/punto_venta" of a branch row, null parts empty.
inline std::string sucursalOV(int sucursal) {
    return sql().value<std::string>(R"(select concat_ws('/', coalesce(empresa_ov::text, ''), coalesce(sucursal_ov::text, ''),
                                                         coalesce(punto_venta::text, ''))
                                          from orvantis.equivalencia_sucursales where sucursal_id = $1)",
                                    sucursal);
}

}  // namespace zf::test
