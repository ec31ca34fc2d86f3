#include "links.h"

#include "testing.h"

namespace zf::test {

int addUser(const std::string& clave, const std::string& password) {
    return sql().value<int>(R"(
        insert into usuarios (nombre, clave, contrasenia, estatus)
        values ($1, $1, upper(md5($2)), 'AC') returning usuario_id)", clave, password);
}

void linkCompanies(int usuario, const std::vector<int>& empresas, const std::string& app) {
    for (int e : empresas)
        sql().exec(R"(
            insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id)
            select $1, $2, $3 where not exists (
                select 1 from usuarios_empresas where usuario_id = $1 and empresa_id = $2 and aplicacion_id = $3))",
                   usuario, e, app);
}

void linkCompany(int usuario, int empresa, const std::string& app) { linkCompanies(usuario, {empresa}, app); }

void linkBranch(int usuario, int empresa, int sucursal, const std::string& app) {
    sql().exec(R"(
        insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id)
        select $1, $2, $3, $4 where not exists (
            select 1 from usuarios_sucursales
             where usuario_id = $1 and empresa_id = $2 and sucursal_id = $3 and aplicacion_id = $4))",
               usuario, empresa, sucursal, app);
}

}  // namespace zf::test
