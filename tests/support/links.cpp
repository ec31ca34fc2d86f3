#include "links.h"

#include "testing.h"

namespace zf::test {

int addLoginUser(const std::string& clave, const std::string& password) {
    return sql().value<int>(R"(
        insert into usuarios (nombre, clave, contrasenia, estatus)
        values ($1, $1, upper(md5($2)), 'AC') returning usuario_id)", clave, password);
}

void linkCompany(int usuario, int empresa, const std::string& app) {
    sql().exec(R"(
        insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id)
        select $1, $2, $3 where not exists (
            select 1 from usuarios_empresas where usuario_id = $1 and empresa_id = $2 and aplicacion_id = $3))",
               usuario, empresa, app);
}

void linkGroup(int usuario, int grupo, const std::string& app) {
    sql().exec(R"(
        insert into usuarios_grupos_empresas (usuario_id, empresa_grupo_id, activo, aplicacion_id)
        select $1, $2, true, $3 where not exists (
            select 1 from usuarios_grupos_empresas where usuario_id = $1 and empresa_grupo_id = $2 and aplicacion_id = $3))",
               usuario, grupo, app);
}

void linkCompanies(int usuario, const std::vector<int>& empresas, const std::string& app) {
    for (int e : empresas) linkCompany(usuario, e, app);
}

// The links go to an application of their own, which no list of the tests asks for: a list of the
// user's companies or branches of an application shows the test's own links alone, while a call that
// names a company or a branch reaches them (in any application).
void linkWithBranches(int usuario, const std::vector<int>& empresas, const std::string& app) {
    const std::string own = app + "-PRUEBAS";
    for (int e : empresas) {
        linkCompany(usuario, e, own);
        sql().exec(R"(
            insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id)
            select $1, $2, s, $3 from generate_series(1, $4::integer) s where not exists (
                select 1 from usuarios_sucursales
                 where usuario_id = $1 and empresa_id = $2 and sucursal_id = s and aplicacion_id = $3))",
                   usuario, e, own, kLinkedBranches);
    }
}

void linkBranch(int usuario, int empresa, int sucursal, const std::string& app) {
    sql().exec(R"(
        insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id)
        select $1, $2, $3, $4 where not exists (
            select 1 from usuarios_sucursales
             where usuario_id = $1 and empresa_id = $2 and sucursal_id = $3 and aplicacion_id = $4))",
               usuario, empresa, sucursal, app);
}

}  // namespace zf::test

namespace zf::test {

void spreadIds() {
    // Each sequence starts in a range of its own, far from the small company and branch numbers the tests
    // use: an id declared against the wrong table then names no row of it, or another company's.
    sql().exec(R"(
        select setval(q.seq, least(1000000 + 100007 * q.n, q.top - 1000), false)
          from (select c.oid::regclass as seq, s.seqmax as top,
                       row_number() over (order by n.nspname, c.relname) as n
                  from pg_class c
                  join pg_namespace n on n.oid = c.relnamespace
                  join pg_sequence s on s.seqrelid = c.oid
                 where c.relkind = 'S') q)");
}

}  // namespace zf::test
