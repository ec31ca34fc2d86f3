// TdmGlobal: key-existence checks on a table the client names, company parameters, the superuser's id
// and the SAT catalogs split into the entries a company has selected and those it has not.
#include <algorithm>
#include <optional>

#include "core/generalutils.h"
#include "core/ini.h"
#include "core/secret.h"
#include "organisation/catalogcondition.h"
#include "organisation/sparametros.h"
#include "rpc/companyreach.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::organisation {

namespace {

// A master list of the SAT, the company's selection of it, the key matching both and the company column.
struct SatCatalog {
    // Both table names are joined as they stand into the SQL of noSeleccionados and seleccionados,
    // so they must be constants of this file that already carry their schema.
    const char* master;
    const char* selection;
    // One column name serves both sides of the match, "s.key = m.key", so a catalog whose two
    // tables name the key differently does not fit this struct.
    const char* key;
    // Belongs to the selection table only; the master has no company and is the same for all of
    // them.
    const char* company;
};

// The only catalog whose selection names its company column "idempresa"; the other four use
// "empresa_id".
constexpr SatCatalog kProductos{"catalogossat.claveprodserv", "catalogossat.sat_claveprodservxempresa",
                                "claveprodserv", "idempresa"};
constexpr SatCatalog kUnidades{"catalogossat.claveunidad", "catalogossat.sat_claveunidad", "claveunidadmedida",
                               "empresa_id"};
constexpr SatCatalog kMetodosPago{"catalogossat.metodopago", "catalogossat.sat_metodopago", "clavemetodopago",
                                  "empresa_id"};
constexpr SatCatalog kRegimenes{"catalogossat.regimenfiscal", "catalogossat.sat_regimenfiscal", "claveregimen",
                                "empresa_id"};
constexpr SatCatalog kUsosCFDI{"catalogossat.usocfdi", "catalogossat.sat_usocfdi", "claveuso", "empresa_id"};

// Columns whose values are secrets: a yes/no on a guessed value would reveal them.
struct SecretColumn {
    // Compared exactly with Relation::name, which has no schema, so an entry is written without
    // one and in the letter case of the database's catalog. It then holds for a table of that name
    // in whichever schema it is found.
    const char* table;
    const char* column;
};
// Read by existeClave alone, through which every existeClave method passes, so one entry here
// closes a column to all of them.
constexpr SecretColumn kSecretColumns[] = {
    {"usuarios", "contrasenia"},
    {"parametros", "valor"},
    {"parametros_sucursales", "valor"},
    {"so_parametros", "valor"},
    {"empresas_facturacion_config", "contrasenia_emision_cfdi"},
    {"empresas_pacs", "password"},
};

// Writes a name as a quoted SQL identifier, doubling any quote inside it: a"b becomes "a""b".
// PostgreSQL matches quoted names letter by letter, so the name must already be spelled as the
// catalog has it; Relation takes care of that.
std::string quoted(const std::string& name) {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Drops blanks at both ends and keeps those inside: in "  a b " the first kept position is 2 and
// the last 4, so three characters, "a b", remain. A text of blanks alone gives "", and that case
// is tested before the subtraction, which would be meaningless on npos.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// A table of the database as its catalog writes it, found from a name given in any letter case.
struct Relation {
    // Filled by TdmGlobal::relation from the catalog's own row, never from the client's spelling;
    // that is why sql() may quote them straight into a statement.
    std::string schema, name;
    // In the table's own column order, dropped columns left out.
    std::vector<std::string> columns;

    std::string sql() const { return quoted(schema) + "." + quoted(name); }
    // Returns the quoted catalog spelling of a column, so what the client typed never reaches the
    // SQL. An exact match wins wherever it stands; otherwise the first match in any letter case is
    // taken. With columns "Clave" and "clave", asking for "clave" gives the second and asking for
    // "CLAVE" gives the first.
    std::string column(const std::string& given) const {
        const std::string* found = nullptr;
        for (const auto& c : columns) {
            if (c == given) return quoted(c);
            if (!found && toLower(c) == toLower(given)) found = &c;
        }
        if (!found) throw Error("La columna " + given + " no existe en la tabla " + name);
        return quoted(*found);
    }
};

}  // namespace

// The public methods are thin: each runs inside guarded under its own text and most hand over to a
// private helper. The key checks go to existeClave, which resolves the client's names through
// relation before it builds any SQL; the SAT lists go to noSeleccionados or seleccionados with one
// of the constants above. Names are joined into the statement only after that lookup or from
// constants, and values travel as parameters, a split that new methods have to keep.
class TdmGlobal final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // True when some row of that company holds the value. The table must have an empresa_id
    // column, because existeClave adds that condition whenever a company is given.
    bool existeClaveStr(const std::string& nombre_tabla, const std::string& nombre_campo,
                        const std::string& valor_campo, int empresa) {
        return guarded("TdmGlobal.existeClaveStr ", [&] {
            return existeClave(nombre_tabla, {nombre_campo}, {db::toParam(valor_campo)}, empresa);
        });
    }

    bool existeClaveInt(const std::string& nombre_tabla, const std::string& nombre_campo, int valor_campo,
                        int empresa) {
        return guarded("TdmGlobal.existeClaveInt ", [&] {
            return existeClave(nombre_tabla, {nombre_campo}, {db::toParam(valor_campo)}, empresa);
        });
    }

    // Passing nullopt instead of a company sends existeClave down its other branch, where a
    // restricted session is held to its own companies if the table has an empresa_id column.
    bool existeClaveStrSinEmpresa(const std::string& nombre_tabla, const std::string& nombre_campo,
                                  const std::string& valor_campo) {
        return guarded("TdmGlobal.existeClaveStrSinEmpresa ", [&] {
            return existeClave(nombre_tabla, {nombre_campo}, {db::toParam(valor_campo)}, std::nullopt);
        });
    }

    bool existeClaveIntSinEmpresa(const std::string& nombre_tabla, const std::string& nombre_campo,
                                  int valor_campo) {
        return guarded("TdmGlobal.existeClaveIntSinEmpresa ", [&] {
            return existeClave(nombre_tabla, {nombre_campo}, {db::toParam(valor_campo)}, std::nullopt);
        });
    }

    // Both values must be found in the same row, since the conditions are joined with "and".
    // Fields and values are paired by position, so the two lists must stay in the same order.
    bool existeClaveIntXDosCampos(const std::string& nombre_tabla, const std::string& nombre_campo1,
                                  const std::string& nombre_campo2, int valor_campo1, int valor_campo2,
                                  int empresa) {
        return guarded("TdmGlobal.existeClaveIntXDosCampos ", [&] {
            return existeClave(nombre_tabla, {nombre_campo1, nombre_campo2},
                               {db::toParam(valor_campo1), db::toParam(valor_campo2)}, empresa);
        });
    }

    bool existeClaveStrXCampoInt(const std::string& nombre_tabla, const std::string& nombre_campo1,
                                 const std::string& nombre_campo2, const std::string& valor_campo1,
                                 int valor_campo2, int empresa) {
        return guarded("TdmGlobal.existeClaveStrXCampoInt ", [&] {
            return existeClave(nombre_tabla, {nombre_campo1, nombre_campo2},
                               {db::toParam(valor_campo1), db::toParam(valor_campo2)}, empresa);
        });
    }

    bool existeClaveStrXCampoStr(const std::string& nombre_tabla, const std::string& nombre_campo1,
                                 const std::string& nombre_campo2, const std::string& valor_campo1,
                                 const std::string& valor_campo2, int empresa) {
        return guarded("TdmGlobal.existeClaveStrXCampoStr ", [&] {
            return existeClave(nombre_tabla, {nombre_campo1, nombre_campo2},
                               {db::toParam(valor_campo1), db::toParam(valor_campo2)}, empresa);
        });
    }

    // Reads every parameter of the company, so the result has to pass through ocultaSecretos
    // before it is returned; obtenerParametro does the same job for a single key.
    Dataset obtenerParametros(int empresa_id) {
        return guarded("TdmGlobal.obtenerParametros ", [&] {
            return ocultaSecretos(*dataset("select * from parametros where empresa_id = $1", empresa_id));
        });
    }

    // An absent value is returned as "", so the caller cannot tell it from a parameter stored
    // empty.
    std::string obtenerParametro(const std::string& clave, int empresa_id) {
        return guarded("Error en TdmGlobal.obtenerParametro.\r\n", [&] {
            // A key may be stored under more than one tipo; ordering by it makes the choice
            // repeatable, the lowest one winning.
            auto valor = db().value<std::optional<std::string>>(R"(
                select valor from parametros
                 where empresa_id = $1 and clave = $2
                 order by tipo limit 1)", empresa_id, clave).value_or("");
            // Whether to mask is decided by the key and not by the value, so the client gets the
            // masked form for a secret key whatever is stored there.
            return esClaveSecreta(clave) ? maskSecret(valor) : valor;
        });
    }

    // The lowest id wins if several users carry that clave, and 0 stands for none.
    int ObtenerIdSUPERUSER() {
        return guarded("Error en TdmGlobal.ObtenerIdSUPERUSER. ", [&] {
            return db().value<std::optional<int>>(
                "select usuario_id from usuarios where clave = 'SUPERUSER' order by usuario_id limit 1").value_or(0);
        });
    }

    // Builds a select on one table of the catalogossat schema out of three client texts, none of
    // them used as received: the table is looked up by relation, each field by Relation::column,
    // and the condition is turned by parseCatalogCondition into SQL text plus a list of values.
    Dataset cargaCatalogo(const std::string& tabla, const std::string& condicion, const std::string& campos) {
        return guarded("Error en TdmGlobal.cargaCatalogo. ", [&] {
            Relation rel = relation(tabla, "catalogossat");
            std::string columns;
            // How many columns the select returns, which the condition parser is told: the whole
            // table's count for "*", otherwise the number of fields listed.
            size_t selected = 0;
            // The star counts only when it stands alone. In "*, nombre" it is looked up as a
            // column name and raises.
            if (trim(campos) == "*") {
                columns = "*";
                selected = rel.columns.size();
            } else {
                std::vector<std::string> pieces;
                ParseDelimited(pieces, campos, ",");
                for (const auto& p : pieces) {
                    // A blank entry between commas is refused here with the whole list in the
                    // message, rather than as a column without a name.
                    if (trim(p).empty()) throw Error("La lista de campos no es válida: " + campos);
                    columns += (columns.empty() ? "" : ", ") + rel.column(trim(p));
                }
                selected = pieces.size();
            }
            // The statement has no parameters besides those of the condition, so numbering starts
            // at 1 and cond.params must be bound in the order given. cond.sql is appended right
            // after the table name and therefore brings its own leading space and keywords.
            CatalogCondition cond = parseCatalogCondition(condicion, rel.columns, 1, selected);
            db::Params params;
            for (const auto& v : cond.params) params.push_back(db::toParam(v));
            return Dataset(std::make_shared<const db::Result>(
                db().run("select " + columns + " from " + rel.sql() + cond.sql, params)));
        });
    }

    // This method and the four after it differ only in the catalog constant; they offer what the
    // company can still add.
    Dataset cargaProductos(int empresa) {
        return guarded("Error en TdmGlobal.cargaProductos. ", [&] { return noSeleccionados(kProductos, empresa); });
    }
    Dataset cargaUnidadesMedida(int empresa) {
        return guarded("Error en TdmGlobal.cargaUnidadesMedida. ", [&] { return noSeleccionados(kUnidades, empresa); });
    }
    Dataset cargaMetodosPago(int empresa) {
        return guarded("Error en TdmGlobal.cargaMetodosPago. ", [&] { return noSeleccionados(kMetodosPago, empresa); });
    }
    Dataset cargaRegimenesFiscales(int empresa) {
        return guarded("Error en TdmGlobal.cargaRegimenesFiscales. ",
                       [&] { return noSeleccionados(kRegimenes, empresa); });
    }
    Dataset cargaUsoCFDI(int idempresa) {
        return guarded("Error en TdmGlobal.cargaRUsoCFDI. ", [&] { return noSeleccionados(kUsosCFDI, idempresa); });
    }

    // From here on, the counterparts that read the company's own selection table instead of the
    // master.
    Dataset cargaPSEmpresa(int idempresa) {
        return guarded("Error en TdmGlobal.cargaPSEmpresa. ", [&] { return seleccionados(kProductos, idempresa); });
    }
    Dataset cargaUnidadesMedidaEmpresa(int idempresa) {
        return guarded("Error en TdmGlobal.cargaUnidadesMedidaEmpresa. ",
                       [&] { return seleccionados(kUnidades, idempresa); });
    }
    Dataset cargaMetodosPagoEmpresa(int idempresa) {
        return guarded("Error en TdmGlobal.cargaMetodosPagoEmpresa. ",
                       [&] { return seleccionados(kMetodosPago, idempresa); });
    }
    Dataset cargaRegimenesFiscalesEmpresa(int idempresa) {
        return guarded("Error en TdmGlobal.cargaRegimenesFiscalesEmpresa. ",
                       [&] { return seleccionados(kRegimenes, idempresa); });
    }
    Dataset cargaUsoCFDIEmpresa(int idempresa) {
        return guarded("Error en TdmGlobal.cargaRUsoCFDIEmpresa. ", [&] { return seleccionados(kUsosCFDI, idempresa); });
    }

private:
    // A table given alone (found on the search path) or with its schema; system catalogs are not offered.
    // With onlySchema, the table must belong to that schema.
    Relation relation(const std::string& given, const std::string& onlySchema = "") {
        // Split at the first dot: "catalogossat.usocfdi" gives schema and table, while "usocfdi"
        // leaves the schema empty, which the query below takes as "look on the search path".
        std::string schema, name = given;
        if (auto dot = given.find('.'); dot != std::string::npos) {
            schema = given.substr(0, dot);
            name = given.substr(dot + 1);
        }
        // onlySchema must be passed in lower case, as only the client's schema is lowered for the
        // comparison. It is then imposed even when the client named no schema, so the search path
        // has no say.
        if (!onlySchema.empty()) {
            if (!schema.empty() && toLower(schema) != onlySchema)
                throw Error("La tabla " + given + " no pertenece al esquema " + onlySchema);
            schema = onlySchema;
        }
        // The inner query settles on one relation, be it a table, partitioned table, view,
        // materialized view or foreign table. When several differ only in letter case, the exact
        // table name goes first, then the exact schema, then the earlier place on the search path.
        // The outer query returns one row per live column of that relation, each repeating schema
        // and table name.
        auto r = db().query(R"(
            with r as (
                select c.oid, n.nspname::text as esquema, c.relname::text as tabla
                  from pg_class c
                  join pg_namespace n on n.oid = c.relnamespace
                 where c.relkind in ('r', 'p', 'v', 'm', 'f')
                   and n.nspname !~ '^pg_' and n.nspname <> 'information_schema'
                   and lower(c.relname) = lower($1)
                   and case when $2 = '' then n.nspname = any (current_schemas(false))
                            else lower(n.nspname) = lower($2) end
                 order by (c.relname = $1) desc, (n.nspname = $2) desc,
                          array_position(current_schemas(false), n.nspname)
                 limit 1)
            select r.esquema, r.tabla, a.attname::text as columna
              from r
              join pg_attribute a on a.attrelid = r.oid and a.attnum > 0 and not a.attisdropped
             order by a.attnum)", name, schema);
        // No rows also covers a relation that has no columns, since the join then yields nothing.
        if (r.rowCount() == 0) throw Error("La tabla " + given + " no existe");
        Relation rel{r.get<std::string>(0, "esquema"), r.get<std::string>(0, "tabla"), {}};
        for (size_t i = 0; i < r.rowCount(); ++i) rel.columns.push_back(r.get<std::string>(i, "columna"));
        return rel;
    }

    // campos[i] is compared with valores[i], so both lists need the same length and order. valores
    // is taken by value because the company condition adds one more entry to it.
    bool existeClave(const std::string& tabla, const std::vector<std::string>& campos, db::Params valores,
                     std::optional<int> empresa) {
        Relation rel = relation(tabla);
        std::string where;
        for (size_t i = 0; i < campos.size(); ++i) {
            // Resolved before the secret test, so "CONTRASENIA" is already "contrasenia" in its
            // catalog spelling when compared and is refused just the same. The result is quoted,
            // hence quoted() on the other side.
            std::string col = rel.column(campos[i]);
            for (const auto& s : kSecretColumns)
                if (rel.name == s.table && col == quoted(s.column))
                    throw Error("La columna " + campos[i] + " de la tabla " + rel.name + " no se puede consultar");
            where += (where.empty() ? "" : " and ") + col + " = $" + std::to_string(i + 1);
        }
        // The placeholder number is read after the push: with two fields the company becomes the
        // third value and the condition uses $3. Without a company, a restricted session gets the
        // same kind of condition with its list of companies, bound as a single array parameter.
        if (empresa) {
            valores.push_back(db::toParam(*empresa));
            where += " and empresa_id = $" + std::to_string(valores.size());
        } else if (rpc::CompanyReach reach(*this);
                   reach.restricted() && std::find(rel.columns.begin(), rel.columns.end(), "empresa_id") != rel.columns.end()) {
            // Any company is any of the session's companies, where the rows carry one.
            valores.push_back(db::toParam(reach.companies()));
            where += " and empresa_id = any($" + std::to_string(valores.size()) + ")";
        }
        // "exists" always answers with one row and one boolean, so cell (0, 0) is there even when
        // nothing matches, and the database may stop at the first match.
        auto r = db().run("select exists (select 1 from " + rel.sql() + " where " + where + ")", valores);
        return r.get<bool>(0, 0);
    }

    // Uses "not exists" because a null key in the selection table would make "not in" reject every
    // row. For kUsosCFDI the inner test reads s.claveuso = m.claveuso and s.empresa_id = $1. Each
    // master needs a nombre column for the ordering.
    Dataset noSeleccionados(const SatCatalog& c, int empresa) {
        return dataset(std::string("select 'N'::varchar(1) as seleccionado, m.* from ") + c.master + " m" +
                           " where not exists (select 1 from " + c.selection + " s where s." + c.key + " = m." +
                           c.key + " and s." + c.company + " = $1) order by m.nombre",
                       empresa);
    }

    // The columns after seleccionado are those of the selection table, not the master's, and the
    // rows come in no fixed order. The leading flag is 'N' as in noSeleccionados, so both lists
    // start with the same column.
    Dataset seleccionados(const SatCatalog& c, int empresa) {
        return dataset(std::string("select 'N'::varchar(1) as seleccionado, s.* from ") + c.selection +
                           " s where s." + c.company + " = $1",
                       empresa);
    }
};

// Each list describes the method's parameters by name and position, so it changes together with
// the signature. A company argument is declared with to::company and the rest with to::nothing;
// the SinEmpresa checks have no company to declare, which is why existeClave consults CompanyReach
// itself.
void publishGlobal(rpc::Registry& r) {
    r.module<TdmGlobal>("TdmGlobal")
        .closeSessionOnCreate()
        .method("existeClaveStr", &TdmGlobal::existeClaveStr,
                {to::nothing("nombre_tabla"), to::nothing("nombre_campo"), to::nothing("valor_campo"), to::company("empresa")})
        .method("existeClaveInt", &TdmGlobal::existeClaveInt,
                {to::nothing("nombre_tabla"), to::nothing("nombre_campo"), to::nothing("valor_campo"), to::company("empresa")})
        .method("existeClaveStrSinEmpresa", &TdmGlobal::existeClaveStrSinEmpresa,
                {to::nothing("nombre_tabla"), to::nothing("nombre_campo"), to::nothing("valor_campo")})
        .method("existeClaveIntSinEmpresa", &TdmGlobal::existeClaveIntSinEmpresa,
                {to::nothing("nombre_tabla"), to::nothing("nombre_campo"), to::nothing("valor_campo")})
        .method("existeClaveIntXDosCampos", &TdmGlobal::existeClaveIntXDosCampos,
                {to::nothing("nombre_tabla"), to::nothing("nombre_campo1"), to::nothing("nombre_campo2"),
                 to::nothing("valor_campo1"), to::nothing("valor_campo2"), to::company("empresa")})
        .method("existeClaveStrXCampoInt", &TdmGlobal::existeClaveStrXCampoInt,
                {to::nothing("nombre_tabla"), to::nothing("nombre_campo1"), to::nothing("nombre_campo2"),
                 to::nothing("valor_campo1"), to::nothing("valor_campo2"), to::company("empresa")})
        .method("existeClaveStrXCampoStr", &TdmGlobal::existeClaveStrXCampoStr,
                {to::nothing("nombre_tabla"), to::nothing("nombre_campo1"), to::nothing("nombre_campo2"),
                 to::nothing("valor_campo1"), to::nothing("valor_campo2"), to::company("empresa")})
        .method("obtenerParametros", &TdmGlobal::obtenerParametros, {to::company("empresa_id")})
        .method("obtenerParametro", &TdmGlobal::obtenerParametro, {to::nothing("clave"), to::company("empresa_id")})
        .method("ObtenerIdSUPERUSER", &TdmGlobal::ObtenerIdSUPERUSER)
        .method("cargaCatalogo", &TdmGlobal::cargaCatalogo,
                {to::nothing("tabla"), to::nothing("condicion"), to::nothing("campos")})
        .method("cargaProductos", &TdmGlobal::cargaProductos, {to::company("empresa")})
        .method("cargaUnidadesMedida", &TdmGlobal::cargaUnidadesMedida, {to::company("empresa")})
        .method("cargaMetodosPago", &TdmGlobal::cargaMetodosPago, {to::company("empresa")})
        .method("cargaRegimenesFiscales", &TdmGlobal::cargaRegimenesFiscales, {to::company("empresa")})
        .method("cargaUsoCFDI", &TdmGlobal::cargaUsoCFDI, {to::company("idempresa")})
        .method("cargaPSEmpresa", &TdmGlobal::cargaPSEmpresa, {to::company("idempresa")})
        .method("cargaUnidadesMedidaEmpresa", &TdmGlobal::cargaUnidadesMedidaEmpresa, {to::company("idempresa")})
        .method("cargaMetodosPagoEmpresa", &TdmGlobal::cargaMetodosPagoEmpresa, {to::company("idempresa")})
        .method("cargaRegimenesFiscalesEmpresa", &TdmGlobal::cargaRegimenesFiscalesEmpresa, {to::company("idempresa")})
        .method("cargaUsoCFDIEmpresa", &TdmGlobal::cargaUsoCFDIEmpresa, {to::company("idempresa")});
}

}  // namespace zf::organisation
