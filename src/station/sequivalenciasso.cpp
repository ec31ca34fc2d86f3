// TdmSEquivalenciasSO: the ids of this system's catalog rows in the station systems, per company and branch.
#include "station/sequivalenciasso.h"

#include <nlohmann/json.hpp>

#include <map>

#include "catalogs/equivalencias.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::station {

namespace {

// How a catalog's mappings are replaced: for every company the user sees, for the call's company, or for
// its company and branch.
enum class Alcance { Empresas, Empresa, Sucursal };

// Picks the scope one save replaces. guardarEquivalenciasSO uses it both to check the rows and to
// choose the delete, so the two agree. The fallback is the narrowest scope: "CLIENTES" and names
// not listed here are handled per company and branch. Moving a catalog to another scope changes
// which stored mappings a save removes.
Alcance alcance(const std::string& tabla) {
    if (tabla == "EMPRESAS") return Alcance::Empresas;
    if (tabla == "SUCURSALES" || tabla == "CTAS_BANCARIAS" || tabla == "PRODUCTOS_OTROS") return Alcance::Empresa;
    return Alcance::Sucursal;
}

// Catalogs whose lookups ignore the branch: "PRODUCTOS" among them, though its mappings are kept per branch.
bool porEmpresa(const std::string& tabla) {
    // A true answer becomes $4 in equivalenciaSO and switches off its branch condition, leaving
    // the branch as a sort preference. With "PRODUCTOS" mapped in branches 2 and 5, a call for
    // branch 5 gets that branch's mapping, and a call for branch 7 gets the one of branch 2, the
    // lowest.
    return tabla == "SUCURSALES" || tabla == "PRODUCTOS" || tabla == "PRODUCTOS_OTROS" || tabla == "CTAS_BANCARIAS";
}

// The listing of one catalog: its rows ($1 the company, $2 the branch) with one mapping each.
struct Listado {
    const char* idColumna;  // the id column's title
    const char* fuente;     // table t and what the columns read
    const char* id;         // t's id column
    const char* columnas;   // "Clave" and the name columns
    const char* donde;      // which rows besides the active ones
    const char* orden;
    bool deLaSucursal;      // only the requested branch's mappings
};

// Both statics are built on the first call and live until the program ends. Their order matters:
// the "EMPRESAS" entry keeps a pointer into empresasVisibles, so that string must exist before the
// map and stay unchanged afterwards. Its null test on $1 is the only use of the company in that
// statement, which still receives it from llenarGrid.
const std::map<std::string, Listado>& listados() {
    // The companies the session's user sees ($3), as the save reaches them: all for the superuser.
    static const std::string empresasVisibles =
        "$1::integer is not null and $2::integer is not null and " + catalogs::empresaVisible("t.empresa_id", 3);
    // The entries are positional and follow the field order of Listado. The closing flag is false
    // for the same four catalogs that alcance does not keep per branch, so a change in one place
    // needs the same change in the other.
    static const std::map<std::string, Listado> m = {
        {"DESPACHADORES",
         {"Despachador ID", "despachadores t", "despachador_id",
          "t.clave as \"Clave\", cast(coalesce(t.nombre, '') || ' ' || coalesce(t.apellido_paterno, '') || ' ' || "
          "coalesce(t.apellido_materno, ' ') as varchar(120)) as \"Nombre\"",
          "t.empresa_id = $1", "t.despachador_id", true}},
        {"PRODUCTOS", {"Producto ID", "productos t", "producto_id", "t.clave as \"Clave\", t.descripcion as \"Nombre\"",
                       "t.empresa_id = $1", "t.producto_id", true}},
        {"PRODUCTOS_OTROS", {"Otros Productos ID", "productos_otros t", "otro_producto_id",
                             "t.clave as \"Clave\", t.descripcion as \"Nombre\"", "t.empresa_id = $1",
                             "t.otro_producto_id", false}},
        {"PAGOS_TIPOS", {"Tipos de Pago ID", "pagos_tipos t", "pago_tipo_id",
                         "t.clave as \"Clave\", t.descripcion as \"Nombre\"", "t.empresa_id = $1", "t.pago_tipo_id",
                         true}},
        {"DISPENSARIOS", {"Dispensario ID", "dispensarios t", "dispensario_id",
                          "t.clave as \"Clave\", t.descripcion as \"Nombre\"",
                          "t.empresa_id = $1 and t.sucursal_id = $2", "t.dispensario_id", true}},
        {"EMPRESAS", {"Empresa ID", "empresas t", "empresa_id", "t.clave as \"Clave\", t.razon_social as \"Nombre\"",
                      empresasVisibles.c_str(), "t.empresa_id", false}},
        {"SUCURSALES", {"Sucursal ID", "sucursales t", "sucursal_id", "t.clave as \"Clave\", t.nombre as \"Nombre\"",
                        "t.empresa_id = $1", "t.sucursal_id", false}},
        {"TURNOS", {"Turno ID", "turnos t", "turno_id", "t.clave as \"Clave\", t.descripcion as \"Nombre\"",
                    "t.empresa_id = $1", "t.turno_id", true}},
        {"BANCOS", {"Banco ID", "bancos t", "banco_id", "t.clave as \"Clave\", t.descripcion as \"Nombre\"",
                    "t.empresa_id = $1", "t.banco_id", true}},
        {"FORMAS_PAGO", {"Forma Pago ID", "formas_pago t", "forma_pago_id",
                         "t.clave as \"Clave\", t.descripcion as \"Nombre\"", "t.empresa_id = $1", "t.forma_pago_id",
                         true}},
        {"CTAS_BANCARIAS", {"Cuenta Bancaria ID", "cuentas_bancarias t left join bancos b on b.banco_id = t.banco_id",
                            "cuenta_bancaria_id",
                            "t.clave as \"Clave\", t.clave_cuenta as \"Cuenta Bancaria\", b.descripcion as \"Banco\"",
                            "t.empresa_id = $1", "t.cuenta_contable_id, t.clave", false}},
    };
    return m;
}

// The lateral join with its limit of 1 keeps one line per catalog row even when several mappings
// exist, and being a left join it keeps unmapped rows with a null station id. Sorting by
// "sucursal_id = $2 desc" puts true before false, so the requested branch wins where other
// branches are admitted. The name goes into the text as a literal, so it must be a key of listados
// and not text from the client.
std::string listado(const std::string& tabla, const Listado& l) {
    return std::string("select t.") + l.id + " as \"" + l.idColumna + "\", " + l.columnas +
           ", e.sistema_operacion_id as \"ID Sistema de operación\" from " + l.fuente + R"(
           left join lateral (
               select e.sistema_operacion_id from so_equivalencias e
                where e.empresa_id = t.empresa_id and e.zentrafil_id = t.)" + l.id + " and e.tabla = '" + tabla +
           "'" + (l.deLaSucursal ? " and e.sucursal_id = $2" : "") + R"(
                order by e.sucursal_id = $2 desc, e.sucursal_id, e.sistema_operacion_id
                limit 1) e on true
           where t.estatus = 'AC' and )" + l.donde + " order by " + l.orden;
}

// Turns a conversion failure into a message that quotes the text received, so the caller learns
// which id was wrong instead of getting the converter's own error.
int32_t entero(const std::string& texto) {
    try {
        return Value(texto).asInt();
    } catch (const std::exception&) {
        throw Error("'" + texto + "' no es un número entero válido.");
    }
}

}  // namespace

// Builds one statement for both directions: only the compared column and the column returned
// depend on deSO. With deSO true and idZF "42" it looks for zentrafil_id 42 and returns the
// station's id from the same row.
std::string equivalenciaSO(db::Connection& c, int empresa_id, int sucursal_id, const std::string& nombre_tabla,
                           const std::string& idZF, bool deSO, int* clienteSucursal) {
    // The station id is compared as text, so it may hold letters, while this system's id is
    // compared as an integer. The remaining sort columns make the choice repeatable when several
    // mappings fit. The coalesce turns a mapping without a customer branch into 0.
    const std::string sql = std::string(R"(
        select zentrafil_id::text, sistema_operacion_id, coalesce(cliente_sucursal_id, 0)
          from so_equivalencias
         where empresa_id = $1 and tabla = $3 and ($4 or sucursal_id = $2) and )") +
                            (deSO ? "zentrafil_id = $5::integer" : "sistema_operacion_id = $5::text") + R"(
         order by sucursal_id = $2 desc, sucursal_id, sistema_operacion_id, zentrafil_id
         limit 1)";
    // The two calls differ in the type bound to $5, which has to suit the cast written into the
    // statement. Only the deSO direction passes through entero, so text that is not a number fails
    // before the query runs.
    db::Result r = deSO ? c.query(sql, empresa_id, sucursal_id, nombre_tabla, porEmpresa(nombre_tabla), entero(idZF))
                        : c.query(sql, empresa_id, sucursal_id, nombre_tabla, porEmpresa(nombre_tabla), idZF);
    // Written before the early return, so the caller's variable is set when nothing is found too.
    // A 0 therefore means either no mapping or a mapping without a customer branch; the returned
    // text tells the two apart.
    if (clienteSucursal) *clienteSucursal = r.rowCount() ? r.get<int32_t>(0, 2) : 0;
    if (r.rowCount() == 0) return "";
    // Column 0 is this system's id, already cast to text by the statement, and column 1 is the
    // station's id.
    return r.cell(0, deSO ? 1 : 0).asString();
}

// Replaces a whole scope: every row is checked and collected first, then the scope's old mappings
// are deleted and the new ones inserted in the same transaction. A refused row throws before the
// delete is reached. A dataset without rows still runs the delete, which leaves the scope with no
// mappings, so the client has to send the complete set and not just the changed rows.
void TdmSEquivalenciasSO::guardarEquivalenciasSO(const Dataset& equivalencias, int empresa_id, int sucursal_id,
                                                 const std::string& tabla, int usuario_id,
                                                 int cliente_sucursal_id) {
    (void)usuario_id, (void)cliente_sucursal_id;
    guarded("Error en TdmSEquivalenciasSO.guardarEquivalenciasSO. ", [&] {
        requireColumnsOf(equivalencias, "equivalencias", "so_equivalencias");
        const DataSource& ds = *equivalencias;
        const Alcance a = alcance(tabla);
        // Only "CLIENTES" keeps the customer branch of a row; for other catalogs the column is
        // stored as null, whatever the dataset holds.
        const bool clientes = tabla == "CLIENTES";
        // Inside this method the name hides the file's own entero. A column the dataset lacks and
        // a null cell both give an empty optional, so the checks below treat them alike.
        auto entero = [&](size_t i, const char* col) -> std::optional<int32_t> {
            int k = ds.findColumn(col);
            Value v = k < 0 ? Value() : ds.cell(i, size_t(k));
            if (v.isNull()) return std::nullopt;
            return v.asInt();
        };
        // Opened before the visible companies are read, so that query, the delete and the insert
        // all run between here and the commit.
        db::Transaction tx(db());
        // "EMPRESAS" reaches only the companies the session's user sees: all of them for the superuser.
        std::vector<int32_t> visibles;
        // The same list serves the row check and the delete. If they used different lists, a save
        // could remove mappings of a company whose rows it would refuse, or add rows beside old
        // ones it did not remove.
        if (a == Alcance::Empresas) {
            db::Result r = db().query("select e.empresa_id from empresas e where " +
                                          catalogs::empresaVisible("e.empresa_id", 1),
                                      session().usuarioId);
            for (size_t i = 0; i < r.rowCount(); ++i) visibles.push_back(r.get<int32_t>(i, 0));
        }
        // Each row is stored with its own company, branch and catalog, so one of another scope would
        // land beside that scope's old mappings: such a row is refused.
        nlohmann::json filas = nlohmann::json::array();
        for (size_t i = 0; i < ds.rowCount(); ++i) {
            auto empresa = entero(i, "empresa_id"), sucursal = entero(i, "sucursal_id");
            auto zentrafil = entero(i, "zentrafil_id");
            // In this catalog the mapped record is itself a company, so the row belongs to that
            // company whatever empresa_id it carries. A row with empresa_id 1 and zentrafil_id 7
            // is stored under company 7, which is where the listing's join looks for it.
            if (a == Alcance::Empresas) empresa = zentrafil;
            bool valido = ds.cell(i, "tabla").asString() == tabla;
            // A missing zentrafil_id leaves empresa empty here, and the row is refused. The row's
            // branch is not compared, because the delete for this scope does not look at it
            // either.
            if (a == Alcance::Empresas)
                valido = valido && empresa && std::find(visibles.begin(), visibles.end(), *empresa) != visibles.end();
            else
                valido = valido && empresa == empresa_id && (a == Alcance::Empresa || sucursal == sucursal_id);
            // For the other scopes an empty optional never equals a number, so a null company is
            // refused, and so is a null branch when the catalog is kept per branch. For a
            // company-wide catalog a row may name another branch: with a call for company 1 and
            // branch 2, a "SUCURSALES" row of company 1 and branch 5 passes.
            if (!valido) throw Error("El renglón no corresponde a la tabla, empresa o sucursal indicadas.");
            Value so = ds.cell(i, "sistema_operacion_id");
            auto opcional = [](const std::optional<int32_t>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
            // The positions are the contract with the insert below, which reads them as f->>0 to
            // f->>4; the catalog name is not among them because it is bound once as $2. An empty
            // optional becomes a JSON null, which ->> turns into an SQL null.
            filas.push_back({opcional(empresa), opcional(sucursal), opcional(zentrafil),
                             so.isNull() ? nlohmann::json() : nlohmann::json(so.asString()),
                             clientes ? opcional(entero(i, "cliente_sucursal_id")) : nlohmann::json()});
        }
        // Each branch removes just what the row check admitted for its scope. With no visible
        // companies the first delete matches nothing.
        if (a == Alcance::Empresas)
            db().exec("delete from so_equivalencias where tabla = $1 and empresa_id = any($2)", tabla, visibles);
        else if (a == Alcance::Empresa)
            db().exec("delete from so_equivalencias where tabla = $1 and empresa_id = $2", tabla, empresa_id);
        else
            db().exec("delete from so_equivalencias where tabla = $1 and empresa_id = $2 and sucursal_id = $3", tabla,
                      empresa_id, sucursal_id);
        // One statement for every row: a catalog of thousands of customers is one round trip.
        db().exec(R"(
            insert into so_equivalencias (empresa_id, sucursal_id, zentrafil_id, sistema_operacion_id, tabla,
                                          cliente_sucursal_id)
            select (f->>0)::integer, (f->>1)::integer, (f->>2)::integer, f->>3, $2, (f->>4)::integer
              from json_array_elements($1::json) f)",
                  filas.dump(), tabla);
        // Until here neither the delete nor the insert is final, so other connections do not see
        // the scope half replaced.
        tx.commit();
    });
}

// Runs the statement that listado builds for the catalog's entry. "CLIENTES" has no entry and is
// refused here like an unknown name; its grid comes from llenarGridClientes.
Dataset TdmSEquivalenciasSO::llenarGrid(int empresa_id, int sucursal_id, const std::string& nombre_tabla) {
    return guarded("Error en TdmSEquivalenciasSO.llenarGrid. ", [&] {
        auto it = listados().find(nombre_tabla);
        if (it == listados().end()) throw Error("La tabla " + nombre_tabla + " no es válida.");
        // Only the "EMPRESAS" statement contains $3, so the session's user is bound for it alone:
        // the number of values has to match the placeholders.
        if (alcance(nombre_tabla) == Alcance::Empresas)
            return dataset(listado(it->first, it->second), empresa_id, sucursal_id, session().usuarioId);
        return dataset(listado(it->first, it->second), empresa_id, sucursal_id);
    });
}

// Gives one line per customer and customer branch, or a single line with a null branch for a
// customer that has none. "Sucursal Socio" joins both keys: clave 15 with branch 3 reads "15.3",
// and without a branch "15.". The customer's status is not filtered, so inactive customers are
// listed too.
Dataset TdmSEquivalenciasSO::llenarGridClientes(int empresa_id, int sucursal_id, const std::string& nombre_tabla,
                                                const std::string& rfc, const std::string& clave,
                                                const std::string& razon_social) {
    // An empty rfc, clave or razon_social switches its own filter off, and those given must all
    // match. The mapping is compared with "is not distinct from", because a plain equality would
    // never match a customer without branches, whose branch is null on both sides. Only the
    // requested branch's mappings count, the scope in which "CLIENTES" is saved.
    return guarded("Error en TdmSEquivalenciasSO.llenarGridClientes. ", [&] {
        // The name filter compares the stored parts as they are: a null surname never matches.
        return dataset(R"(
            select c.cliente_id as "Cliente ID",
                   cast(coalesce(c.clave::text, '') || '.' || coalesce(cs.sucursal_id::text, '') as varchar(10))
                       as "Sucursal Socio",
                   cast(btrim(coalesce(c.razon_social, '')) || ' ' || coalesce(c.apellido_paterno, '') || ' ' ||
                        coalesce(c.apellido_materno, '') as varchar(240)) as "Razón Social",
                   e.sistema_operacion_id as "ID Sistema de operación", cs.sucursal_id as cliente_sucursal_id
              from clientes c
              left join clientes_sucursales cs on cs.cliente_id = c.cliente_id and cs.empresa_id = c.empresa_id
              left join lateral (
                  select e.sistema_operacion_id from so_equivalencias e
                   where e.empresa_id = c.empresa_id and e.sucursal_id = $2 and e.tabla = $3
                     and e.zentrafil_id = c.cliente_id and e.cliente_sucursal_id is not distinct from cs.sucursal_id
                   order by e.sistema_operacion_id
                   limit 1) e on true
             where c.empresa_id = $1
               and ($5 = '' or c.clave::text = $5)
               and ($4 = '' or c.rfc = $4)
               and ($6 = '' or btrim(c.razon_social || ' ' || c.apellido_paterno || ' ' || c.apellido_materno) = $6)
             order by c.cliente_id, cs.sucursal_id)",
                       empresa_id, sucursal_id, nombre_tabla, rfc, clave, razon_social);
    });
}

// Adds the module's connection and error prefix to the shared lookup; code that already holds a
// connection can call equivalenciaSO directly.
std::string TdmSEquivalenciasSO::obtieneEquivalencia(int empresa_id, int sucursal_id,
                                                     const std::string& nombre_tabla, const std::string& idZF,
                                                     bool deSO) {
    return guarded("Error en TdmSEquivalenciasSO.obtieneEquivalencia. ", [&] {
        return equivalenciaSO(db(), empresa_id, sucursal_id, nombre_tabla, idZF, deSO);
    });
}

// Fixes the catalog to "CLIENTES", which porEmpresa does not list, so only mappings of the
// requested branch are found.
std::string TdmSEquivalenciasSO::obtieneEquivalenciaCliente(int empresa_id, int sucursal_id,
                                                            const std::string& idZF, bool deSO,
                                                            int& cliente_sucursal_id) {
    return guarded("Error en TdmSEquivalenciasSO.obtieneEquivalenciaCliente. ", [&] {
        // Cleared first so the output has a defined value even when the lookup throws, for example
        // on an id that is not a number.
        cliente_sucursal_id = 0;
        return equivalenciaSO(db(), empresa_id, sucursal_id, "CLIENTES", idZF, deSO, &cliente_sucursal_id);
    });
}

// Each list describes the parameters of its method in the order of the signature, so the two have
// to change together. The save compares the company and branch inside its rows with these
// arguments itself.
void publishSEquivalenciasSO(rpc::Registry& r) {
    r.module<TdmSEquivalenciasSO>("TdmSEquivalenciasSO")
        .closeSessionOnCreate()
        .method("guardarEquivalenciasSO", &TdmSEquivalenciasSO::guardarEquivalenciasSO,
                {to::nothing("equivalencias"), to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("tabla"), to::user("usuario_id"), to::customerBranch("cliente_sucursal_id")})
        .method("llenarGrid", &TdmSEquivalenciasSO::llenarGrid, {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("nombre_tabla")})
        .method("llenarGridClientes", &TdmSEquivalenciasSO::llenarGridClientes,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("nombre_tabla"), to::nothing("rfc"), to::nothing("clave"), to::nothing("razon_social")})
        .method("obtieneEquivalencia", &TdmSEquivalenciasSO::obtieneEquivalencia,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("nombre_tabla"), to::nothing("idZF"), "deSO"})
        .method("obtieneEquivalenciaCliente", &TdmSEquivalenciasSO::obtieneEquivalenciaCliente,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("idZF"), "deSO", "cliente_sucursal_id"});
}

}  // namespace zf::station
