// Arrangement helpers shared by the organisation tests.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "testing.h"

namespace zf::test {

// A client dataset in wire form: columns as (name, kind) and rows as arrays in column order.
inline Json clientDataset(const std::vector<std::pair<std::string, std::string>>& cols, const std::vector<Json>& rows) {
    // The result is stored by column: "table" describes the columns, and each column name holds an
    // array of its values. Columns a and b with rows [1, "x"] and [2, "y"] give a: [1, 2] and b:
    // ["x", "y"].
    Json t = {{"table", Json::array()}};
    for (const auto& [name, kind] : cols) {
        // String columns are declared with a width of 100; other kinds carry 0 there.
        t["table"].push_back(Json::array({name, kind, kind == "String" ? 100 : 0, 0, 0}));
        t[name] = Json::array();
    }
    // A row shorter than the column list makes at() throw, while surplus values are ignored.
    for (const auto& r : rows)
        for (size_t i = 0; i < cols.size(); ++i) t[cols[i].first].push_back(r.at(i));
    return t;
}

// The dataset of a new company as a client sends it to TdmEmpresas.RegistraEmpresa; `sinCampo` leaves one
// column out.
inline Json empresaNueva(Json empresaId = nullptr, const std::string& sinCampo = "") {
    // The names here and the values in row are paired by position alone, so a column added or
    // moved in one must be added or moved at the same place in the other.
    std::vector<std::pair<std::string, std::string>> cols = {
        {"empresa_id", "Integer"}, {"razon_social", "String"}, {"nombre_comercial", "String"}, {"clave", "Integer"},
        {"calle", "String"}, {"colonia", "String"}, {"numero_exterior", "String"}, {"numero_interior", "String"},
        {"cp", "String"}, {"municipio_id", "Integer"}, {"entidad_federativa_id", "Integer"}, {"telefono", "String"},
        {"permite_modificar_nota", "String"}, {"caption_sucursal", "String"}, {"pais_id", "Integer"},
        {"estatus", "String"}, {"banco_id", "Integer"}, {"banco_sucursal", "String"}, {"banco_clabe", "String"},
        {"banco_plaza", "String"}, {"cuenta_bancaria_id", "Integer"}, {"clave_transfer", "String"},
        {"banco_clave_proveedor", "Integer"}, {"rfc", "String"}, {"caption_sucursal_plural", "String"},
        {"grupo_empresa_id", "Integer"}, {"iva_default", "Float"}, {"claveregimen", "String"}, {"email", "String"}};
    // With the default argument, empresa_id is sent as null.
    Json row = {empresaId, "GASOLINERA DEL NORTE SA DE CV", "GASNOR", 7, "JUAREZ", "CENTRO", "10", "", "58000",
                53, 16, "4431234567", "S", "Estación", 1, "AC", nullptr, "", "", "", nullptr, "", 0,
                "GNO010101AAA", "Estaciones", 2, 0.16, "601", "gasnor@example.com"};
    if (!sinCampo.empty())
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i].first == sinCampo) {
                // The same index goes from both lists to keep them aligned: leaving out "rfc"
                // removes entry 23 of each. A name that matches no column leaves the dataset
                // complete, so a misspelt one goes unnoticed here.
                cols.erase(cols.begin() + long(i));
                row.erase(i);
                break;
            }
    return test::clientDataset(cols, {row});
}

// The statement has to yield a single integer, as select count(*) does.
inline int64_t count(const std::string& sql) { return test::sql().value<int64_t>(sql); }

// The database's own message for a statement that fails, as a module's error carries it after its prefix.
inline std::string dbError(const std::string& sql) {
    // The statement really runs, so it must be one that fails. If it succeeds, its effects stay,
    // the test is marked as failed without stopping, and the caller gets an empty string.
    try {
        test::sql().exec(sql);
    } catch (const std::exception& e) {
        return e.what();
    }
    ADD_FAILURE() << "did not fail: " << sql;
    return "";
}

// Sets just the key and clave; the remaining columns take what the table gives them.
inline void usuario(int id, const std::string& clave) {
    test::sql().exec("insert into usuarios (usuario_id, clave) values ($1, $2)", id, clave);
}

// The id doubles as clave and one name fills both name columns. A grupo of 0 is stored as null
// through nullif, so empresa(4) creates "EMPRESA 4" with clave 4 and no group.
inline void empresa(int id, int grupo = 0, const std::string& nombre = "") {
    test::sql().exec(R"(insert into empresas (empresa_id, clave, razon_social, nombre_comercial, grupo_empresa_id, estatus)
                        values ($1, $1, $2, $2, nullif($3, 0), 'AC'))",
                     id, nombre.empty() ? "EMPRESA " + std::to_string(id) : nombre, grupo);
}

// Unlike in empresa, clave is passed separately from the id, so a test can number branches
// independently of their keys.
inline void sucursal(int id, int empresa, int clave, const std::string& nombre = "") {
    test::sql().exec(R"(insert into sucursales (sucursal_id, empresa_id, clave, nombre, estatus)
                        values ($1, $2, $3, $4, 'AC'))",
                     id, empresa, clave, nombre.empty() ? "SUCURSAL " + std::to_string(id) : nombre);
}

// The progress table a set-up run returns as a stream.
inline TablePtr progreso(const Json& result) { return tableFromStream(base64Decode(result.get<std::string>())); }

// Values come out as text in row order, so a test can compare a whole column with a list; a table
// without rows gives an empty vector.
inline std::vector<std::string> columna(const TablePtr& t, const char* col) {
    std::vector<std::string> v;
    for (size_t i = 0; i < t->rowCount(); ++i) v.push_back(t->cell(i, col).asString());
    return v;
}

}  // namespace zf::test
