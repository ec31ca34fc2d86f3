// TdmPolizasXProceso: the model concept of each business process of a company or branch.
#include "catalogs/catalogform.h"
#include "core/generalutils.h"
#include "db/connection.h"
#include "journal/origenes.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::journal {

using catalogs::Arg;
namespace answer = catalogs::answer;

namespace {

// One process that can be given a model concept. The id and the texts are copied into its row by
// insert.
struct Proceso {
    int id;
    // Also the key by which sincronizaParametros recognises an existing row: after a change of
    // wording here it would no longer find the old row and would insert a second one with the same
    // id.
    const char* descripcion;
    const char* modulo;
    // Decides the level of the row: insert writes the branch number when true and null when false.
    bool sucursal;  // a branch's process; otherwise the company's
};

// By module, in the order they are created.
const Proceso Procesos[] = {
    {1, "CORTE DETALLADO DE VENTAS", "VEN", true},
    {2, "COBRANZA", "CXC", false},
    {8, "INGRESOS", "CXC", false},
    {9, "PROVISION", "CXC", false},
    {3, "PROVISION DE EMBARQUES", "EMB", true},
    {4, "PAGOS DE EMBARQUES", "EMB", true},
    {5, "ENTRADAS A ALMACEN POR DEVOLUCION DE CENTROS DE CONSUMO", "INV", true},
    {6, "SALIDAS DE ALMACEN A CENTROS DE CONSUMO", "INV", true},
    {7, "SALIDAS DE ALMACEN POR DEVOLUCION CON NOTA DE CREDITO", "INV", true},
};

// Gates the creation of rows: a module missing here is skipped even if Procesos lists processes
// for it, so a new module code must be added in both places.
const std::vector<std::string> Modulos = {"VEN", "CXC", "EMB", "INV"};

// The rows of a level: the company's (null branch) when the branch is 0 or less.
const char* const NivelSucursal = "(case when $2 <= 0 then sucursal_id is null else sucursal_id = $2 end)";

}  // namespace

// Keeps the rows of polizas_x_proceso, which link a process to a model concept at company or
// branch level. inicializarParametros and sincronizaParametros create rows without a concept, and
// the two update methods only assign or clear the concept of rows that exist. Queries that append
// NivelSucursal must pass the branch as their second parameter, because the fragment refers to $2.
class TdmPolizasXProceso final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // A branch of 0 or less reaches the company-level row, and a concept of 0 or less is stored as
    // none, as guardarPolizasXProceso does.
    void actualizarPolizaXProceso(int32_t empresa_id, int32_t sucursal_id, int32_t proceso_id,
                                  int32_t concepto_poliza_id, int32_t usuario_id) {
        logged("TdmPolizasXProceso.actualizarPolizaXProceso", usuario_id,
               "Error en TdmPolizasXProceso.actualizarPolizaXProceso.\r\n", [&] {
                   // The case has no else, so a concept of 0 or less becomes null. If no row
                   // matches the company, process and level, the update changes nothing and this
                   // method does not report it.
                   db().exec(std::string(R"(
                       update polizas_x_proceso set concepto_poliza_id = case when $4 > 0 then $4 end
                        where empresa_id = $1 and proceso_id = $3 and )") + NivelSucursal,
                             empresa_id, sucursal_id, proceso_id, concepto_poliza_id);
               });
    }

    // Saves the grid by updating row by row; it neither inserts nor deletes, so a process without
    // a stored row is passed over.
    void guardarPolizasXProceso(const Dataset& polizas) {
        guarded("Error en TdmPolizasXProceso.guardarPolizasXProceso.\r\n", [&] {
            // The rows of obtenerPolizasXProceso.
            requireColumnsOf(polizas, "polizas", "polizas_x_proceso",
                             {"modulo_descripcion", "descripcion_concepto_poliza", "proceso"});
            // One transaction covers all the rows, and the commit comes after the last, so an
            // error halfway does not leave part of the grid committed.
            db::Transaction tx(db());
            // A null dataset is accepted and updates nothing.
            for (size_t i = 0; polizas && i < polizas->rowCount(); ++i) {
                // A null branch is sent as 0, which NivelSucursal turns into the company-level
                // row; this also matches obtenerPolizasXProceso, which shows the null branch as 0.
                // A null concept is likewise sent as 0 and stored as null.
                Value sucursal = polizas->cell(i, "sucursal_id"), concepto = polizas->cell(i, "concepto_poliza_id");
                db().exec(std::string(R"(
                    update polizas_x_proceso set concepto_poliza_id = case when $4 > 0 then $4 end
                     where proceso_id = $3 and empresa_id = $1 and )") + NivelSucursal,
                          polizas->cell(i, "empresa_id"), sucursal.isNull() ? 0 : sucursal.asInt(),
                          polizas->cell(i, "proceso_id"), concepto.isNull() ? 0 : concepto.asInt());
            }
            tx.commit();
        });
    }

    // Rebuilds one level from scratch, so the concepts already assigned at that level are lost;
    // sincronizaParametros is the way to add missing rows and keep them. The delete covers every
    // module of the level, while the inserts cover only the modules that modulosPoliza gives for
    // the application.
    void inicializarParametros(int32_t empresa, int32_t sucursal, const std::string& aplicacionId, bool xSucursal) {
        guarded("Error en TdmPolizasXProceso.inicializarParametros.\r\n", [&] {
            db::Transaction tx(db());
            // Taken before the delete, so that a second run for the same company waits until this
            // one has finished deleting and inserting.
            lockCompany(empresa);
            if (xSucursal)
                db().exec("delete from polizas_x_proceso where empresa_id = $1 and sucursal_id = $2", empresa, sucursal);
            else
                db().exec("delete from polizas_x_proceso where empresa_id = $1 and sucursal_id is null", empresa);
            for (const auto& m : modulosPoliza(db(), aplicacionId, false)) {
                int k = StringIndex(m, Modulos);
                if (k < 0) continue;
                // Only processes of the requested level are created. With xSucursal true, VEN
                // gives its one branch process and CXC gives none, as its three belong to the
                // company; with false it is the other way round.
                for (const Proceso& p : Procesos)
                    if (Modulos[size_t(k)] == p.modulo && p.sucursal == xSucursal) insert(p, empresa, sucursal);
            }
            tx.commit();
        });
    }

    // Rows are recognised by name: a branch's own for its processes, any of the company's for the
    // company's. Two synchronisations of one company run one after the other.
    void sincronizaParametros(int32_t empresa, int32_t sucursal, const std::string& aplicacionId) {
        guarded("Error en TdmPolizasXProceso.sincronizaParametros.\r\n", [&] {
            db::Transaction tx(db());
            lockCompany(empresa);
            for (const auto& m : modulosPoliza(db(), aplicacionId, false)) {
                int k = StringIndex(m, Modulos);
                if (k < 0) continue;
                for (const Proceso& p : Procesos) {
                    if (Modulos[size_t(k)] != p.modulo) continue;
                    // The lookup ignores the module and the process id. For a company process it
                    // also ignores the branch, so a row with that name stored under some branch is
                    // enough to prevent the insert.
                    bool exists = p.sucursal ? db().value<bool>(R"(
                        select exists (select 1 from polizas_x_proceso
                                        where empresa_id = $1 and sucursal_id = $2 and descripcion_proceso = $3))",
                                                                empresa, sucursal, p.descripcion)
                                             : db().value<bool>(R"(
                        select exists (select 1 from polizas_x_proceso
                                        where empresa_id = $1 and descripcion_proceso = $2))",
                                                                empresa, p.descripcion);
                    if (!exists) insert(p, empresa, sucursal);
                }
            }
            // The commit also releases the company lock, so the next run sees the inserted rows
            // when it checks for them.
            tx.commit();
        });
    }

private:
    // Must be called inside a transaction, since PostgreSQL holds this lock until the transaction
    // ends. The key pairs a hash of the table name with the company, so different companies do not
    // normally wait for each other. It only orders the callers that take it: the two update
    // methods do not.
    void lockCompany(int32_t empresa) {
        db().exec("select pg_advisory_xact_lock(hashtext('polizas_x_proceso'), $1)", empresa);
    }

    // The concept starts as null, to be assigned later by an update. For a company process the
    // branch argument is ignored and null is stored, so sincronizaParametros can pass its branch
    // for both kinds.
    void insert(const Proceso& p, int32_t empresa, int32_t sucursal) {
        db().exec(R"(
            insert into polizas_x_proceso (proceso_id, empresa_id, sucursal_id, concepto_poliza_id,
                                           descripcion_proceso, modulo)
            values ($1, $2, $3, null, $4, $5))",
                  p.id, empresa, p.sucursal ? Value(sucursal) : Value(), p.descripcion, p.modulo);
    }
};

// Publishes the described queries and the methods under their remote names. In the queries the
// placeholders follow the order of the declared arguments, so in obtenerPolizasXProceso $3 is the
// application and $4 chooses between the branch's rows and the company's. The argument lists of
// the methods follow the C++ parameters in the same way, so a reordered signature needs its list
// reordered too.
void publishPolizasXProceso(rpc::Registry& r) {
    using catalogs::describe;
    r.module<TdmPolizasXProceso>("TdmPolizasXProceso")
        .closeSessionOnCreate()
        // "JXINV" of the shared application counts only for "OV".
        .described(describe({"obtenerPolizasXProceso",
                             {{to::company("empresa_id"), Arg::Integer}, {to::branch("sucursal_id"), Arg::Integer},
                              {to::nothing("aplicacionId"), Arg::String}, {"BuscarXSucursal", Arg::Boolean}},
                             R"(
            select p.proceso_id, p.empresa_id, coalesce(p.sucursal_id, 0) as sucursal_id, p.concepto_poliza_id,
                   p.descripcion_proceso, p.modulo,
                   (select mp.descripcion from modulos_polizas mp where mp.modulo_id = p.modulo
                     order by mp.modulo_aplicacion_id limit 1) as modulo_descripcion,
                   c.descripcion_concepto_poliza,
                   ('PROC' || p.proceso_id)::varchar(20) as proceso
              from polizas_x_proceso p
              left join conceptos_poliza c on c.empresa_id = p.empresa_id and c.concepto_poliza_id = p.concepto_poliza_id
             where p.empresa_id = $1
               and case when $4 then p.sucursal_id = $2 else p.sucursal_id is null end
               and p.modulo in (select mp.modulo_id
                                  from modulos_polizas mp
                                  join aplicaciones.apl_modulos am on am.modulo_id = mp.modulo_aplicacion_id
                                 where am.aplicacion_id in ($3, 'JX') and (am.modulo_id <> 'JXINV' or $3 = 'OV'))
             order by coalesce(p.sucursal_id, 0), p.proceso_id)",
                             answer::rows, "Error en TdmPolizasXProceso.obtenerPolizasXProceso.\r\n"}))
        .described(describe({"obtenerIDPoliza",
                             {{to::company("empresa_id"), Arg::Integer}, {to::branch("sucursal_id"), Arg::Integer},
                              {to::nothing("proceso_id"), Arg::Integer}},
                             std::string(R"(
            select concepto_poliza_id from polizas_x_proceso
             where empresa_id = $1 and proceso_id = $3 and )") + NivelSucursal + " limit 1",
                             answer::integer(-1), "Error en TdmPolizasXProceso.obtenerIDProceso.\r\n"}))
        .described(describe({"obtenerPolizasXEmpresa", {{to::company("empresa_id"), Arg::Integer}},
                             "select * from conceptos_poliza where empresa_id = $1",
                             answer::rows, "Error en TdmPolizasXProceso.obtenerPolizasXEmpresa.\r\n"}))
        .described(describe({"obtenerPolizasXModulo", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("modulo"), Arg::String}}, R"(
            select * from polizas_x_proceso where empresa_id = $1 and modulo = $2
             order by sucursal_id nulls last, proceso_id)",
                             answer::rows, "Error en TdmPolizasXProceso.obtenerPolizasXModulo.\r\n"}))
        .method("actualizarPolizaXProceso", &TdmPolizasXProceso::actualizarPolizaXProceso,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("proceso_id"),
                 to::nothing("concepto_poliza_id"), to::nothing("usuario_id")})
        .method("guardarPolizasXProceso", &TdmPolizasXProceso::guardarPolizasXProceso, {to::nothing("polizas")})
        .method("inicializarParametros", &TdmPolizasXProceso::inicializarParametros,
                {to::company("empresa"), to::branch("sucursal"), to::nothing("aplicacionId"), "xSucursal"})
        .method("sincronizaParametros", &TdmPolizasXProceso::sincronizaParametros,
                {to::company("empresa"), to::branch("sucursal"), to::nothing("aplicacionId")});

}

}  // namespace zf::journal
