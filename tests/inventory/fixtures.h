// Arrangement helpers of the inventory tests, over those of the catalog tests.
#pragma once
#include <string>
#include <vector>

#include "../catalogs/fixtures.h"

namespace zf::test {

inline int tipoLinea(int empresa, const std::string& clave, const std::string& estatus = "AC") {
    return sql().value<int>(R"(insert into inventarios.inv_tipos_linea (empresa_id, clave, descripcion, estatus)
                               values ($1, $2, 'TIPO ' || $2, $3) returning tipo_linea_id)",
                            empresa, clave, estatus);
}

inline int linea(int empresa, int tipo, const std::string& clave) {
    return sql().value<int>(R"(insert into inventarios.inv_lineas (empresa_id, tipo_linea_id, clave, descripcion, estatus)
                               values ($1, $2, $3, 'LINEA ' || $3, 'AC') returning linea_id)",
                            empresa, tipo, clave);
}

inline int sublinea(int empresa, int linea, int tipo, const std::string& clave, const std::string& estatus = "AC") {
    return sql().value<int>(R"(insert into inventarios.inv_sublineas
                                   (empresa_id, linea_id, tipo_linea_id, clave, descripcion, estatus)
                               values ($1, $2, $3, $4, 'SUB ' || $4, $5) returning sublinea_id)",
                            empresa, linea, tipo, clave, estatus);
}

inline int almacen(int empresa, int sucursal, const std::string& clave) {
    return sql().value<int>(R"(insert into inventarios.inv_almacenes (empresa_id, sucursal_id, clave, descripcion)
                               values ($1, $2, $3, 'ALMACEN ' || $3) returning almacen_id)",
                            empresa, sucursal, clave);
}

inline int centro(int empresa, int sucursal, int almacen, const std::string& clave, int departamento,
                  const std::string& estatus = "AC") {
    return sql().value<int>(R"(insert into inventarios.inv_centros_consumo
                                   (empresa_id, sucursal_id, almacen_id, clave, descripcion, estatus, departamento, area,
                                    centro_costos, cuenta_contable_id)
                               values ($1, $2, $3, $4, 'CENTRO ' || $4, $5, $6, 1, 100, '5101-001')
                               returning centro_consumo_id)",
                            empresa, sucursal, almacen, clave, estatus, departamento);
}

// Company 1 with line type "M", its line "001" and that line's sub-line "002".
struct Clasificacion {
    Clasificacion() {
        empresa(1);
        m = tipoLinea(1, "M");
        l = linea(1, m, "001");
        s = sublinea(1, l, m, "002");
    }
    int m = 0, l = 0, s = 0;
};

// Company 1 with branches 10, 11 and 12; user 2 is the superuser, user 50 (linked to both companies)
// sees branch 10 from "ZF" and branch 11 from "OV". Company 2 has branch 20.
struct Sucursales {
    Sucursales() {
        empresa(1);
        empresa(2);
        sucursal(10, 1, 1);
        sucursal(11, 1, 2);
        sucursal(12, 1, 3);
        sucursal(20, 2, 1);
        usuario(2, "SUPERUSER");
        usuario(50, "PEDRO");
        sql().exec(R"(insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id)
                      values (50, 1, 10, 'ZF'), (50, 1, 11, 'OV'), (50, 2, 20, 'ZF'))");
        sql().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values (50, 1, 'ZF'), (50, 2, 'ZF')");
    }
};

// One call of a list of company 1 under the branch rule: the session's user, the branch, user and
// application asked for, and the keys the list must give, in its order.
struct CasoSucursal {
    int sesion;
    const char* claveSesion;
    int sucursal;
    int usuario;
    const char* aplicacion;
    const char* claves;
};

inline void esperaClaves(const std::string& metodo, const std::vector<CasoSucursal>& casos) {
    for (const CasoSucursal& c : casos) {
        Calls calls;
        calls.loginAs(c.sesion, c.claveSesion);
        Json r = calls.result(metodo, {1, c.sucursal, c.usuario, c.aplicacion});
        EXPECT_EQ(column(r[0], "clave"), c.claves) << c.claveSesion << " " << c.sucursal << " " << c.aplicacion;
    }
}

}  // namespace zf::test
