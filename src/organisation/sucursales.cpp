// TdmSucursales: registration and update of branches, the branch lists of the clients and tank capacities.
#include "db/insert.h"
#include "rpc/companyreach.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"

namespace zf::organisation {

namespace {

// The receivables and sales closing dates of each branch, ahead of its own columns.
constexpr const char* kConCierres = R"(
    select (select max(c.fecha) from cierres c
             where c.empresa_id = s.empresa_id and c.sucursal_id = s.sucursal_id and c.modulo = 'CXC') as cierre_cxc,
           (select max(c.fecha) from cierres c
             where c.empresa_id = s.empresa_id and c.sucursal_id = s.sucursal_id and c.modulo = 'VTA') as cierre_vta,
           s.*
      from sucursales s )";

// The branches of company $1 that user $2 may see from application $3 ($4 is the rule's "no branch" 0).
const std::string kVisibles =
    "s.empresa_id = $1 and " +
    security::userBranchFilter("s.sucursal_id", {.sucursal = 4, .empresa = 1, .usuario = 2, .aplicacion = 3});

// A client may send no dataset at all: that is refused, never read.
const DataSource& recibido(const Dataset& ds) {
    // The null test must stand first, since columnCount is read through the pointer. A dataset
    // with columns but no rows passes, so both callers check rowCount themselves before they read
    // row 0.
    if (!ds || ds->columnCount() == 0) throw Error("No se recibió el conjunto de datos de la sucursal.");
    return *ds;
}

}  // namespace

// Each method runs its body through guarded. The lists narrow their rows by an id passed in, by
// the branches a user may see from an application, by the companies that CompanyReach gives for
// the session, or by a mix of these. The condition sits in the SQL, except in
// obtenerTodasSucursales, which filters the rows after reading them, so a new list has to bring
// its own.
class TdmSucursales final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // dsInv and sucursalId are part of the client's call and carry nothing the server uses.
    void RegistraSucursal(const Dataset& ds, const Dataset& dsInv, int sucursalId) {
        (void)dsInv, (void)sucursalId;
        guarded("TdmSucursales.RegistraSucursal. ", [&] {
            // Must come before the row count: a missing dataset ends here as an error, and t can
            // be used as a plain reference from then on.
            const DataSource& t = recibido(ds);
            // One id is drawn per call, so a table of several branches would give them all one id.
            if (t.rowCount() != 1)
                throw Error("Se registra una sucursal por llamada y el conjunto de datos trae " +
                            std::to_string(t.rowCount()) + " renglones.");
            // Reads row 0, the only one left after the check above. A null empresa_id skips the
            // company check and reaches the insert as null; a filled one must match a row of
            // empresas.
            auto f = [&](const char* col) { return t.cell(0, col); };
            // A branch of a company that does not exist would be seen by no list of companies.
            if (!f("empresa_id").isNull() &&
                !db().value<bool>("select exists (select 1 from empresas where empresa_id = $1)", f("empresa_id")))
                throw Error("La empresa " + f("empresa_id").asString() + " no existe.");
            // Opened after the checks, so a refused dataset ends the call before an id is drawn.
            // The id and the insert then share one transaction.
            db::Transaction tx(db());
            // The id is drawn here and a sucursal_id in the dataset is not read, so the client
            // can't choose the number of its new branch.
            int64_t id = db::nextId(db(), "sucursales", "sucursal_id");
            // The columns are named one by one, so a further column of the dataset is ignored
            // until it is added here. momento and estatus are SQL expressions, not client values:
            // a branch starts with the database's current time and status 'AC', whatever the
            // dataset says about them.
            db::Insert("sucursales")
                .value("sucursal_id", id)
                .value("clave", f("clave"))
                .value("nombre", f("nombre"))
                .value("empresa_id", f("empresa_id"))
                .value("calle", f("calle"))
                .value("colonia", f("colonia"))
                .value("numero_exterior", f("numero_exterior"))
                .value("numero_interior", f("numero_interior"))
                .value("cp", f("cp"))
                .value("municipio_id", f("municipio_id"))
                .value("entidad_federativa_id", f("entidad_federativa_id"))
                .value("telefono", f("telefono"))
                .value("pais_id", f("pais_id"))
                .value("sucursal_equivalencia", f("sucursal_equivalencia"))
                .value("pemex_cve_cliente", f("pemex_cve_cliente"))
                .value("estacion", f("estacion"))
                .value("estacion_nombre", f("estacion_nombre"))
                .value("estacion_numero", f("estacion_numero"))
                .expr("momento", "current_timestamp")
                .expr("estatus", "'AC'")
                .exec(db());
            // Reached only when the insert did not throw, so a failed registration is never
            // committed.
            tx.commit();
        });
    }

    // The company, the station data and the registration moment stay as registered.
    void ActualizaSucursal(const Dataset& ds) {
        guarded("TdmSucursales.ActualizaSucursal", [&] {
            const DataSource& t = recibido(ds);
            // Registration wants exactly one row; here the test only makes sure that row 0, the
            // one the update reads, exists.
            if (t.rowCount() == 0) throw Error("El conjunto de datos de la sucursal no trae renglones.");
            auto f = [&](const char* col) { return t.cell(0, col); };
            db::Transaction tx(db());
            // The arguments below are bound by position, $1 being the key and $2 to $14 the
            // columns in the order of the set list, so a new column needs its place in both. Each
            // listed column is overwritten with the dataset's value, changed or not. The status
            // comes from the client here, while registration fixes it.
            db().exec(R"(
                update sucursales
                   set clave = $2, nombre = $3, calle = $4, colonia = $5, numero_exterior = $6,
                       numero_interior = $7, cp = $8, municipio_id = $9, entidad_federativa_id = $10,
                       telefono = $11, pais_id = $12, estatus = $13, sucursal_equivalencia = $14
                 where sucursal_id = $1)",
                      f("sucursal_id"), f("clave"), f("nombre"), f("calle"), f("colonia"), f("numero_exterior"),
                      f("numero_interior"), f("cp"), f("municipio_id"), f("entidad_federativa_id"), f("telefono"),
                      f("pais_id"), f("estatus"), f("sucursal_equivalencia"));
            tx.commit();
        });
    }

    // Uses the same table and column as the registration, but RegistraSucursal draws its own id
    // and takes none from the client. The 64-bit id is narrowed to int for the published result.
    int nextIdSucursal() {
        return guarded("TdmSucursales.nextIdSucursal. ", [&] {
            return static_cast<int>(db::nextId(db(), "sucursales", "sucursal_id"));
        });
    }

    // Filters by branch alone, while ObtenerSucursalesCapacidades takes a whole company. No order
    // is asked for, so callers can't rely on one.
    Dataset obtenerCapacidades(int sucursalId) {
        return guarded("TdmSucursales.obtenerCapacidades. ", [&] {
            return dataset("select * from sucursales_capacidades where sucursal_id = $1", sucursalId);
        });
    }

    // Company 0 stands for all companies: with 0 the first half of the condition holds for every
    // row, with 7 only the branches of company 7 are left. A branch without closings stays in the
    // list with null closing dates, because the dates are subqueries and not joins.
    Dataset ObtenerSucursales(int empresa_id) {
        return guarded("TdmSucursales.ObtenerSucursales ", [&] {
            return dataset(std::string(kConCierres) + " where $1 = 0 or s.empresa_id = $1 order by s.sucursal_id",
                           empresa_id);
        });
    }

    // Company 0 has no special meaning here, unlike in ObtenerSucursales: it matches only rows
    // stored with company 0.
    Dataset ObtenerSucursalesCapacidades(int empresa_id) {
        return guarded("TdmSucursales.ObtenerSucursalesCapacidades ", [&] {
            return dataset("select * from sucursales_capacidades where empresa_id = $1 order by sucursal_id",
                           empresa_id);
        });
    }

    // Every branch of every company (`empresa` is not used): to another user than the superuser, those of
    // the companies it reaches.
    Dataset ObtenerSucursalesCC(int empresa) {
        (void)empresa;
        return guarded("TdmSucursales.ObtenerSucursalesCC", [&] {
            // For an unrestricted session $1 is true and the company list no longer matters. The
            // "TODAS" row stands outside that condition, so it comes back even when no company is
            // reached. The order covers the whole union, and the empty clave puts "TODAS" ahead of
            // the branches with a filled one. Both halves cast clave to the same varchar(10).
            rpc::CompanyReach reach(*this);
            return dataset(R"(
                select sucursal_id, clave::varchar(10) as clave, nombre, empresa_id from sucursales
                 where $1 or empresa_id = any($2)
                union all
                select 0, ''::varchar(10), 'TODAS', 0
                 order by clave)",
                           !reach.restricted(), reach.companies());
        });
    }

    Dataset ObtenerSucursalesXGrupo(int grupo) {
        return guarded("TdmSucursales.ObtenerSucursalesXGrupo", [&] {
            // so_parametros is joined once per key, which turns the two parameters into two
            // columns of one branch row instead of two rows. The left joins keep a branch that
            // lacks either parameter, with null in that column. A restricted session gets the
            // group's branches cut down to the companies in $3.
            rpc::CompanyReach reach(*this);
            return dataset(R"(
                select s.sucursal_id, s.clave::varchar(10) as clave, s.nombre, s.empresa_id,
                       tie.valor as tiene_so, nom.valor as sistema_operacion
                  from sucursales s
                  join empresas e on e.empresa_id = s.empresa_id
                  left join so_parametros tie
                    on tie.empresa_id = s.empresa_id and tie.sucursal_id = s.sucursal_id and tie.clave = 'SOTIE'
                  left join so_parametros nom
                    on nom.empresa_id = s.empresa_id and nom.sucursal_id = s.sucursal_id and nom.clave = 'SONOM'
                 where e.grupo_empresa_id = $1 and ($2 or s.empresa_id = any($3)))",
                           grupo, !reach.restricted(), reach.group(grupo));
        });
    }

    Dataset ObtenerSucursalesXUsuario(int empresa_id, int usuario_id, const std::string& aplicacionId) {
        return guarded("TdmSucursales.ObtenerSucursalesXUsuario ", [&] {
            // Runs ahead of the query, so whatever it raises ends the call before a branch is
            // read.
            visibleUser(usuario_id);
            // The values go in the order kVisibles fixes: company, user, application, then the 0
            // for "no branch".
            return dataset(std::string(kConCierres) + " where " + kVisibles, empresa_id, usuario_id, aplicacionId, 0);
        });
    }

    // Applies the same rule as ObtenerSucursalesXUsuario, without the two closing dates and with
    // user and company swapped in the signature.
    Dataset ObtenerSucursalesXUsuarioEmpresa(int usuario_id, int empresa_id, const std::string& aplicacionId) {
        return guarded("TdmSucursales.ObtenerSucursalesXUsuarioEmpresa ", [&] {
            visibleUser(usuario_id);
            // Bound in the order of kVisibles, not of this method's parameters. Both ids are int,
            // so a swap would compile and silently ask for the wrong company and user.
            return dataset("select s.* from sucursales s where " + kVisibles, empresa_id, usuario_id, aplicacionId, 0);
        });
    }

    // With todos, a row "TODAS" whose other columns are empty comes first.
    Dataset ObtenerSucursalesXUsuarioGlobales(int usuario_id, bool todos, const std::string& aplicacionId) {
        return guarded("TdmSucursales.ObtenerSucursalesXUsuarioGlobales ", [&] {
            visibleUser(usuario_id);
            // jsonb_populate_record builds the "TODAS" row with exactly the columns of sucursales,
            // so the union still fits s.* after the table gains a column. Its sucursal_id is null,
            // and an ascending sort would put nulls last without "nulls first". Branches are
            // matched by company and branch together, within application $3; the superuser gets
            // them all, whatever the application.
            return dataset(R"(
                select * from (
                    select s.* from sucursales s
                     where exists (select 1 from usuarios u where u.usuario_id = $1 and u.clave = 'SUPERUSER')
                        or (s.empresa_id, s.sucursal_id) in
                           (select us.empresa_id, us.sucursal_id from usuarios_sucursales us
                             where us.usuario_id = $1 and us.aplicacion_id = $3)
                    union all
                    select (jsonb_populate_record(null::sucursales, '{"nombre": "TODAS"}')).* where $2
                ) x
                 order by sucursal_id nulls first)",
                           usuario_id, todos, aplicacionId);
        });
    }

    Dataset ObtenerSucursal_x_ID(int sucursal_id) {
        return guarded("TdmSucursales.ObtenerSucursal_x_ID ", [&] {
            // The id is the only condition, so an unknown one gives an empty dataset instead of an
            // error.
            return dataset(std::string(kConCierres) + " where s.sucursal_id = $1", sucursal_id);
        });
    }

    // Every company's branches: those of the session's companies, all of them to the superuser.
    Dataset obtenerTodasSucursales() {
        return guarded("TdmSucursales.obtenerTodasSucursales. ", [&] {
            // The query reads every branch and rowsReached then drops rows in memory, where
            // ObtenerSucursalesCC filters in its SQL. Only the company is sorted; the order of
            // branches within a company is left open.
            return rpc::CompanyReach(*this).rowsReached(dataset(std::string(kConCierres) + " order by s.empresa_id"));
        });
    }

    // A capacity may be deleted only while no tank reading of it is stored.
    bool permitirBorrarCapacidadInventario(int empresa, int sucursal, int producto) {
        return guarded("Error en TdmSucursales.permitirBorrarCapacidadInventario", [&] {
            // One stored reading makes exists true and the answer false; none at all makes it
            // true. The method only answers and deletes nothing.
            return !db().value<bool>(R"(
                select exists (select 1 from inventarios
                                where empresa_id = $1 and sucursal_id = $2 and producto_id = $3))",
                                     empresa, sucursal, producto);
        });
    }
};

// Each argument list follows the parameter order of its method. ObtenerSucursalesXUsuario and
// ObtenerSucursalesXUsuarioEmpresa take company and user in opposite orders, and so do their
// lists.
void publishSucursales(rpc::Registry& r) {
    auto sucursales = rpc::Provider::make("dspSucursales", "SELECT * FROM sucursales WHERE sucursal_id = :sucursal_id",
                                          "sucursales");
    // The name must match the :sucursal_id placeholder of the provider's SQL.
    sucursales->params({to::branch("sucursal_id")});
    sucursales->key({"sucursal_id"}).references("empresa_id", "empresas", "empresa_id", "La empresa");
    // everyCompany() belongs to the method published just before it: ObtenerSucursales, the list
    // whose SQL takes company 0 as all companies.
    r.module<TdmSucursales>("TdmSucursales")
        .closeSessionOnCreate()
        .method("RegistraSucursal", &TdmSucursales::RegistraSucursal,
                {to::nothing("ds"), to::nothing("dsInv"), to::nothing("sucursalId")})
        .method("ActualizaSucursal", &TdmSucursales::ActualizaSucursal, {to::rows("ds", "sucursales", "sucursal_id")})
        .method("nextIdSucursal", &TdmSucursales::nextIdSucursal)
        .method("obtenerCapacidades", &TdmSucursales::obtenerCapacidades, {to::branch("sucursalId")})
        .method("ObtenerSucursales", &TdmSucursales::ObtenerSucursales, {to::company("empresa_id")}).everyCompany()
        .method("ObtenerSucursalesCapacidades", &TdmSucursales::ObtenerSucursalesCapacidades,
                {to::company("empresa_id")})
        .method("ObtenerSucursalesCC", &TdmSucursales::ObtenerSucursalesCC, {to::company("empresa")})
        .method("ObtenerSucursalesXGrupo", &TdmSucursales::ObtenerSucursalesXGrupo, {to::group("grupo")})
        .method("ObtenerSucursalesXUsuario", &TdmSucursales::ObtenerSucursalesXUsuario,
                {to::company("empresa_id"), to::user("usuario_id"), to::nothing("aplicacionId")})
        .method("ObtenerSucursalesXUsuarioEmpresa", &TdmSucursales::ObtenerSucursalesXUsuarioEmpresa,
                {to::user("usuario_id"), to::company("empresa_id"), to::nothing("aplicacionId")})
        .method("ObtenerSucursalesXUsuarioGlobales", &TdmSucursales::ObtenerSucursalesXUsuarioGlobales,
                {to::user("usuario_id"), "todos", to::nothing("aplicacionId")})
        .method("ObtenerSucursal_x_ID", &TdmSucursales::ObtenerSucursal_x_ID, {to::branch("sucursal_id")})
        .method("obtenerTodasSucursales", &TdmSucursales::obtenerTodasSucursales)
        .method("permitirBorrarCapacidadInventario", &TdmSucursales::permitirBorrarCapacidadInventario,
                {to::company("empresa"), to::branch("sucursal"), to::nothing("producto")})
        .provider(sucursales)
        .provider(rpc::Provider::inMemory("dspAux"));
}

}  // namespace zf::organisation
