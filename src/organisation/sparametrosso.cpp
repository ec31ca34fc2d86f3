// TdmSParametrosSO: settings of each branch's station system.
#include "organisation/sparametrosso.h"

#include "organisation/sparametros.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::organisation {

namespace {

// One default setting of a station system. InicializarParametrosSO walks the array of these and
// hands each row to configuraParametroSO, which inserts it when the branch lacks the key and
// otherwise leaves it alone or, in "COMPLETA" mode, puts the default value back.
struct ClaveSO {
    const char* clave;
    const char* descripcion;
    // Written for a missing key, and again over the branch's own value in a "COMPLETA" run.
    const char* valor;
    // Empty for a setting that belongs to no single system: parametrosSO returns such rows along
    // with any system's, and obtenerSistemasOperacion leaves them out of its list.
    const char* sistema;  // descripcion_so
};

// Seeded in this order.
constexpr ClaveSO kClavesSO[] = {
    {"TOLTR", "TOLERANCIA DE TURNO DEFINIDO EN HORAS", "1", "TORNAVEL"},
    {"SOTIE", "TIENE SISTEMA OPERACION", "N", ""},
    {"SONOM", "NOMBRE SISTEMA OPERACION", "NOMBRE_SISTEMA_OPERACION", ""},
    {"HOST", "HOST SERVER TORNAVEL", "servidor.tornavel.local", "TORNAVEL"},
    {"URLWS", "URL DEL WEBSERVICE PARA OBTENER PRODUCTOS Y CREDITOS", "URL_WEBSERVICE_WDSL", "TORNAVEL"},
};


// The columns of the station system's parameter list, which a client edits and sends back.
const std::vector<std::string_view> kColumnasParametrosSO = {"empresa_id", "sucursal_id", "descripcion_so",
                                                             "descripcion_parametro", "clave", "valor"};
}  // namespace

// A user whose clave is 'SUPERUSER' gets every branch of the company, any other only those linked
// in usuarios_sucursales. The links are tested with exists, not joined, so a branch comes once
// however many links match.
Dataset TdmSParametrosSO::ObtenerSucursalesXEmpresa(int empresa_id, int usuario_id) {
    return guarded("TdmSParametrosSO.ObtenerSucursalesXEmpresa", [&] {
        visibleUser(usuario_id);
        return dataset(R"(
            select s.* from sucursales s
             where s.empresa_id = $1
               and (exists (select 1 from usuarios u where u.usuario_id = $2 and u.clave = 'SUPERUSER')
                    or exists (select 1 from usuarios_sucursales us
                                where us.usuario_id = $2 and us.empresa_id = s.empresa_id
                                  and us.sucursal_id = s.sucursal_id)))", empresa_id, usuario_id);
    });
}

// Only "COMPLETA" overwrites; any other tipo_inicializacion just adds the missing keys. With TOLTR
// stored as "2", "COMPLETA" sets it back to "1" and any other word leaves "2".
void TdmSParametrosSO::InicializarParametrosSO(int empresa_id, int sucursal_id,
                                               const std::string& tipo_inicializacion) {
    guarded("Error en TdmSParametrosSO.InicializarParametrosSO.\r\n", [&] {
        requireAdministrator(empresa_id);
        // configuraParametroSO writes on this same db(), so the five settings are committed
        // together; an exception midway skips the commit.
        db::Transaction tx(db());
        for (const ClaveSO& c : kClavesSO)
            configuraParametroSO(empresa_id, sucursal_id, c.sistema, c.descripcion, c.clave, c.valor,
                                 tipo_inicializacion);
        tx.commit();
    });
}

// One row for each system name found in any branch of the company. The order has no second column,
// so which branch's row stands for a system is not fixed: rely on descripcion_so, not on the rest
// of the row. A null name fails the btrim test as a blank one does.
Dataset TdmSParametrosSO::obtenerSistemasOperacion(int empresa_id) {
    return guarded("Error en TdmSParametrosSO.obtenerSistemasOperacion. ", [&] {
        return ocultaSecretos(*dataset(R"(
            select distinct on (descripcion_so) *
              from so_parametros
             where empresa_id = $1 and btrim(descripcion_so) <> ''
             order by descripcion_so)", empresa_id));
    });
}

Dataset TdmSParametrosSO::obtenerParametrosSO(const std::string& sistema_operacion, int empresa_id, int sucursal_id) {
    return guarded("Error en TdmSParametrosSO.obtenerParametrosSO. ",
                   [&] { return ocultaSecretos(*parametrosSO(sistema_operacion, empresa_id, sucursal_id)); });
}

// Same rows as obtenerParametrosSO, but each secret value is opened in the result instead of
// masked. The result must stay in process.
Dataset TdmSParametrosSO::obtenerParametrosSOEnClaro(const std::string& sistema_operacion, int empresa_id,
                                                     int sucursal_id) {
    return guarded("Error en TdmSParametrosSO.obtenerParametrosSO. ", [&] {
        TablePtr t = toTable(*parametrosSO(sistema_operacion, empresa_id, sucursal_id));
        // A null valor is skipped, so it stays null in the result instead of becoming text.
        for (size_t i = 0; i < t->rowCount(); ++i)
            if (!t->cell(i, "valor").isNull())
                t->set(i, "valor", valorEnClaro(settings(), t->cell(i, "clave").asString(), t->cell(i, "valor").asString()));
        return t;
    });
}

Dataset TdmSParametrosSO::parametrosSO(const std::string& sistema_operacion, int empresa_id, int sucursal_id) {
    return dataset(R"(
        select * from so_parametros
         where empresa_id = $2 and sucursal_id = $3
           and ($1 in ('TODOS', '') or descripcion_so = $1 or descripcion_so = '')
         order by descripcion_so)", sistema_operacion, empresa_id, sucursal_id);
}

Dataset TdmSParametrosSO::obtenerParametrosSOXSucursal(int empresa_id, int sucursal_id) {
    return guarded("Error en TdmSParametrosSO.obtenerParametrosSOXSucursal. ", [&] {
        return ocultaSecretos(*dataset(R"(
            select * from so_parametros
             where empresa_id = $1 and sucursal_id = $2
             order by descripcion_parametro)", empresa_id, sucursal_id));
    });
}

// Each row is found by clave, company, branch and descripcion_so together, and only its valor is
// passed on to be written. An edited descripcion_parametro is accepted as a column but not saved,
// and a changed descripcion_so looks for another row instead of renaming this one.
void TdmSParametrosSO::guardarParametros(const Dataset& parametros, int usuario_id) {
    logged("TdmSParametrosSO.guardarParametros", usuario_id,
                     "Error en TdmSParametrosSO.guardarParametros.\r\n", [&] {
        requireKnownColumns(parametros, "parametros", kColumnasParametrosSO);
        // The companies are taken from the rows themselves, as the call has no company argument;
        // this comes before the transaction, so nothing is written until it passes.
        requireAdministrator(companiesOf(parametros, "empresa_id"));
        const DataSource& ds = *parametros;
        db::Transaction tx(db());
        // The values in the braces must keep the order of $1 to $4 in the condition.
        for (size_t i = 0; i < ds.rowCount(); ++i)
            guardaParametro(db(), settings(), "so_parametros",
                            "clave = $1::text and empresa_id = $2::integer and sucursal_id = $3::integer "
                            "and descripcion_so = $4::text",
                            {db::toParam(ds.cell(i, "clave")), db::toParam(ds.cell(i, "empresa_id")),
                             db::toParam(ds.cell(i, "sucursal_id")), db::toParam(ds.cell(i, "descripcion_so"))},
                            ds.cell(i, "clave"), ds.cell(i, "valor"));
        tx.commit();
    });
}

// A key is identified here by company, branch and clave alone: one already stored under another
// descripcion_so counts as present. "COMPLETA" resets valor only, leaving both descriptions as
// they are. When the insert meets a conflict, the other seeding's value stays, in either mode.
void TdmSParametrosSO::configuraParametroSO(int empresa_id, int sucursal_id, const std::string& descripcion_so,
                                            const std::string& descripcion_parametro, const std::string& clave,
                                            const std::string& valor, const std::string& modo) {
    guarded("Error en TdmSParametrosSO.configuraParametroSO. ", [&] {
        if (!existeParametroSO(empresa_id, sucursal_id, clave)) {
            // A seeding running at the same moment may have inserted it meanwhile.
            db().exec(R"(
                insert into so_parametros (empresa_id, sucursal_id, descripcion_so, descripcion_parametro, clave, valor)
                values ($1, $2, $3, $4, $5, $6)
                on conflict do nothing)", empresa_id, sucursal_id, descripcion_so, descripcion_parametro, clave,
                      valor);
        } else if (modo == "COMPLETA" && obtenerParametroSO(empresa_id, sucursal_id, clave) != valor) {
            // Reached only when the stored value differs from the default, which spares a write
            // for settings never changed.
            db().exec("update so_parametros set valor = $1 where empresa_id = $2 and sucursal_id = $3 and clave = $4",
                      valor, empresa_id, sucursal_id, clave);
        }
    });
}

// Tests for the row, not its value: a key with a null valor exists and is not inserted again.
bool TdmSParametrosSO::existeParametroSO(int empresa_id, int sucursal_id, const std::string& clave) {
    return guarded("Error en TdmSParametrosSO.existeParametroSO. ", [&] {
        return db().value<bool>(R"(
            select exists (select 1 from so_parametros where empresa_id = $1 and sucursal_id = $2 and clave = $3))",
                                empresa_id, sucursal_id, clave);
    });
}

// Gives "" both for a missing row and for a null valor; configuraParametroSO asks only after
// existeParametroSO has found the row. The value comes as stored, neither masked nor opened.
std::string TdmSParametrosSO::obtenerParametroSO(int empresa_id, int sucursal_id, const std::string& clave) {
    return guarded("Error en TdmSParametrosSO.obtenerParametroSO. ", [&] {
        return db().value<std::optional<std::string>>(R"(
            select valor from so_parametros
             where empresa_id = $1 and sucursal_id = $2 and clave = $3
             limit 1)", empresa_id, sucursal_id, clave).value_or("");
    });
}

// Publishes the calls open to clients, each argument tagged with what it refers to, in the order
// of the method's parameters. obtenerParametrosSOEnClaro must not be added here, since it returns
// secrets in clear.
void publishSParametrosSO(rpc::Registry& r) {
    r.module<TdmSParametrosSO>("TdmSParametrosSO")
        .closeSessionOnCreate()
        .method("ObtenerSucursalesXEmpresa", &TdmSParametrosSO::ObtenerSucursalesXEmpresa,
                {to::company("empresa_id"), to::user("usuario_id")})
        .method("InicializarParametrosSO", &TdmSParametrosSO::InicializarParametrosSO,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("tipo_inicializacion")})
        .method("obtenerSistemasOperacion", &TdmSParametrosSO::obtenerSistemasOperacion, {to::company("empresa_id")})
        .method("obtenerParametrosSO", &TdmSParametrosSO::obtenerParametrosSO,
                {to::nothing("sistema_operacion"), to::company("empresa_id"), to::branch("sucursal_id")})
        .method("obtenerParametrosSOXSucursal", &TdmSParametrosSO::obtenerParametrosSOXSucursal,
                {to::company("empresa_id"), to::branch("sucursal_id")})
        .method("guardarParametros", &TdmSParametrosSO::guardarParametros,
                {to::rows("parametros", "sucursales", "sucursal_id"), to::nothing("usuario_id")});
}

}  // namespace zf::organisation
