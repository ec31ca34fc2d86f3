// Rows and client tables shared by the security tests.
#pragma once
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/wire.h"
#include "testing.h"

namespace zf::test {

// A client's table on the wire: columns as (name, kind), then rows of values.
inline Json clientTable(const std::vector<std::pair<std::string, FieldKind>>& columns,
                        const std::vector<std::vector<Value>>& rows) {
    std::vector<Column> cols;
    for (const auto& [name, kind] : columns) cols.push_back({name, kind, kind == FieldKind::String ? 60 : 0, 0, 0});
    Table t(cols);
    for (const auto& r : rows) t.appendRow(r);
    return Json::parse(tableToStream(t));
}

inline int addUser(const std::string& clave, const std::optional<std::string>& contrasenia = "X",
                   const std::string& estatus = "AC") {
    return sql().value<int>(
        "insert into usuarios (nombre, clave, contrasenia, estatus) values ($1, $2, $3, $4) returning usuario_id",
        "Nombre " + clave, clave, contrasenia, estatus);
}

// The administrator profile of `empresa`, granted to `usuario`: what editing other users takes.
inline void administrador(int usuario, int empresa) {
    sql().exec(R"(
        with p as (insert into seguridad.ss_perfiles (empresa_id, aplicacion_id, abreviatura, descripcion, estatus)
                   values ($2, 'ZF', 'ADM', 'ADMINISTRADOR', 'AC') returning perfil_id)
        insert into seguridad.ss_usuarios_permisos (usuario_id, empresa_id, perfil_id, operador, aplicacion_id)
        select $1, $2, perfil_id, '+', 'ZF' from p)", usuario, empresa);
}

inline std::vector<std::string> columnsOf(const TablePtr& t) {
    std::vector<std::string> v;
    for (size_t i = 0; i < t->columnCount(); ++i) v.push_back(t->column(i).name);
    return v;
}

// One column of a result as text, sorted byte by byte (whatever the database's collation).
inline std::vector<std::string> textColumn(const db::Result& r, size_t col = 0) {
    std::vector<std::string> v;
    for (size_t i = 0; i < r.rowCount(); ++i) v.push_back(r.isNull(i, col) ? "<null>" : r.get<std::string>(i, col));
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace zf::test
