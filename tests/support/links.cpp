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
        sql().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values ($1, $2, $3)",
                   usuario, e, app);
}

void linkCompany(int usuario, int empresa, const std::string& app) { linkCompanies(usuario, {empresa}, app); }

void linkBranch(int usuario, int empresa, int sucursal, const std::string& app) {
    sql().exec(R"(
        insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id)
        values ($1, $2, $3, $4))", usuario, empresa, sucursal, app);
}

}  // namespace zf::test
