// TdmConfiguracionFlujos: the configurable authorisation flows of inventory and procurement documents.
#include <algorithm>
#include <array>
#include <string_view>

#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::organisation {

namespace {

// One allowed step of a document: in module modulo, subproceso of proceso moves the status from
// actual to siguiente. The row INA, AU1, AUT, CAP, AU1 takes an INA document from CAP to AU1, and
// its sibling with REC takes it from CAP to REC. InicializarFlujos copies the fields unchanged
// into configuracion_procesos.
struct FlujoDef {
    const char* modulo;
    const char* proceso;
    const char* subproceso;
    // Empty in the rows that give a document its first status, such as the opening CAP row of each
    // module.
    const char* actual;
    const char* siguiente;
    // An inactive step is still inserted, with activo false. The AU3 rows of INA, for example, are
    // stored but switched off, while those of INO start active.
    bool activo;
    bool modificable;
    // Not unique: the four CAP rows of INA all carry 1, so it cannot identify a row.
    int orden;
    bool protegido;
};

// Short names that keep the table below readable in columns; they are visible only in this source
// file.
constexpr bool T = true, F = false;

// The default rows of each flow, inserted in this order.
constexpr FlujoDef kFlujos[] = {
    {"INA", "CAP", "CAP", "", "CAP", T, F, 1, T},
    {"INA", "CAP", "CAN", "CAP", "CAN", T, F, 1, T},
    {"INA", "CAP", "CAR", "REC", "CAN", T, F, 1, T},
    {"INA", "CAP", "REV", "REC", "CAP", T, F, 1, T},
    {"INA", "AU1", "AUT", "CAP", "AU1", T, T, 2, F},
    {"INA", "AU1", "REC", "CAP", "REC", T, T, 2, F},
    {"INA", "AU2", "AUT", "AU1", "AU2", T, T, 3, F},
    {"INA", "AU2", "REC", "AU1", "REC", T, T, 3, F},
    {"INA", "AU3", "AUT", "AU2", "AU3", F, T, 4, F},
    {"INA", "AU3", "REC", "AU2", "REC", F, T, 4, F},
    {"INA", "ALM", "REC", "AU2", "CAN", T, F, 5, F},
    {"INA", "ALM", "ENV", "AU2", "ENV", T, F, 5, F},
    {"INA", "ALM", "SAP", "AU2", "PAR", T, F, 5, F},
    {"INA", "ALM", "SAS", "AU2", "SUR", T, F, 5, F},
    {"INA", "ALM", "SPP", "PAR", "PAR", T, F, 5, T},
    {"INA", "ALM", "SPS", "PAR", "SUR", T, F, 5, T},
    {"INC", "CAP", "CAP", "", "CAP", T, F, 1, T},
    {"INC", "CAP", "CAN", "CAP", "CAN", T, F, 1, T},
    {"INC", "CAP", "CAR", "REC", "CAN", T, F, 1, T},
    {"INC", "CAP", "REV", "REC", "CAP", T, F, 1, T},
    {"INC", "AU1", "AUT", "CAP", "AU1", T, T, 2, F},
    {"INC", "AU1", "REC", "CAP", "REC", T, T, 2, F},
    {"INC", "AU2", "AUT", "AU1", "AU2", T, T, 3, F},
    {"INC", "AU2", "REC", "AU1", "REC", T, T, 3, F},
    {"INC", "AU3", "AUT", "AU2", "AU3", F, T, 4, F},
    {"INC", "AU3", "REC", "AU2", "REC", F, T, 4, F},
    {"INC", "COM", "COM", "AU2", "ORD", T, F, 5, F},
    {"INC", "COM", "PAR", "AU2", "PAR", T, F, 5, F},
    {"INC", "COM", "REC", "AU2", "CAN", T, F, 5, F},
    {"INC", "COM", "FNR", "AU2", "SUR", T, F, 5, T},
    {"INC", "COM", "FNP", "PAR", "SUR", T, F, 5, T},
    {"INC", "OCO", "PPC", "PAR", "PAR", T, F, 5, T},
    {"INC", "OCO", "PCC", "PAR", "CAP", T, F, 5, T},
    {"INC", "OCO", "OPC", "ORD", "PAR", T, F, 5, T},
    {"INC", "OCO", "OCC", "ORD", "CAP", T, F, 5, T},
    {"INO", "CAP", "CAP", "", "CAP", T, F, 1, T},
    {"INO", "CAP", "CAN", "CAP", "CAN", T, F, 1, T},
    {"INO", "CAP", "CAR", "REC", "CAN", T, F, 1, T},
    {"INO", "CAP", "REV", "REC", "CAP", T, F, 1, T},
    {"INO", "AU1", "AUT", "CAP", "AU1", T, T, 2, F},
    {"INO", "AU1", "REC", "CAP", "REC", T, T, 2, F},
    {"INO", "AU2", "AUT", "AU1", "AU2", T, T, 3, F},
    {"INO", "AU2", "REC", "AU1", "REC", T, T, 3, F},
    {"INO", "AU3", "AUT", "AU2", "AU3", T, T, 4, F},
    {"INO", "AU3", "REC", "AU2", "REC", T, T, 4, F},
    {"INO", "REA", "REA", "AU3", "REA", T, F, 5, F},
    {"INS", "CAP", "CAP", "", "CAP", T, F, 1, T},
    {"INS", "CAP", "CAN", "CAP", "CAN", T, F, 1, T},
    {"INS", "CAP", "CAR", "REC", "CAN", T, F, 1, T},
    {"INS", "CAP", "REV", "REC", "CAP", T, F, 1, T},
    {"INS", "AU1", "AUT", "CAP", "AU1", T, T, 2, F},
    {"INS", "AU1", "REC", "CAP", "REC", T, T, 2, F},
    {"INS", "AU2", "AUT", "AU1", "AU2", T, T, 3, F},
    {"INS", "AU2", "REC", "AU1", "REC", T, T, 3, F},
    {"INS", "AU3", "AUT", "AU2", "AU3", F, T, 4, F},
    {"INS", "AU3", "REC", "AU2", "REC", F, T, 4, F},
    {"INS", "PED", "PED", "AU2", "PED", T, F, 5, F},
    {"INS", "PED", "REC", "AU2", "CAN", T, F, 5, F},
    {"INP", "CAP", "CAP", "", "CAP", T, F, 1, T},
    {"INP", "CAP", "CAN", "CAP", "CAN", T, F, 1, T},
    {"INP", "CAP", "CA1", "AU1", "CAN", T, F, 1, T},
    {"INP", "CAP", "CA2", "AU2", "CAN", T, F, 1, T},
    {"INP", "CAP", "CA3", "REC", "CAN", T, F, 1, T},
    {"INP", "AU1", "AUT", "CAP", "AU1", T, T, 2, F},
    {"INP", "AU1", "REC", "CAP", "REC", T, T, 2, F},
    {"INP", "AU2", "AUT", "AU1", "AU2", T, F, 3, F},
    {"INP", "AU2", "REC", "AU1", "REC", T, F, 3, F},
    {"INE", "CAP", "CAP", "", "CAP", T, F, 1, T},
    {"INE", "CAP", "CAN", "CAP", "CAN", T, F, 2, T},
    {"ISA", "CAP", "CAP", "", "CAP", T, F, 1, T},
    {"ISA", "CAP", "CAN", "CAP", "CAN", T, F, 2, T},
};

// The modules InicializarFlujos accepts, to be kept in step with kFlujos. A module with rows in
// the table but absent here is skipped; one listed here without rows would have its configuration
// deleted and nothing put back. The array size changes with the list.
constexpr std::array<std::string_view, 7> kModulosFlujo = {"INA", "INC", "INO", "INS", "INP", "INE", "ISA"};

}  // namespace

// Serves the lists for setting up flows and writes their default steps.
// ObtenerFlujosInicializacion offers the flows, and InicializarFlujos takes a dataset with the
// same columns and rebuilds the steps of the modules in it.
class TdmConfiguracionFlujos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset ObtenerConfiguracionFlujos(int empresa, const std::string& modulo, const std::string& aplicacion) {
        return guarded("Error en TdmConfiguracionFlujos.ObtenerConfiguracionFlujos ", [&] {
            // The company does not filter anything; it is only returned as a column, and the cast
            // gives that bare parameter its type. The exists test empties the result when module
            // $2 belongs neither to the given application nor to 'JX'.
            return dataset(R"(
                select mp.*, $1::integer as empresa_id
                  from modulos_procesos mp
                 where mp.es_flujo and mp.modulo_aplicacion_id = $2
                   and exists (select 1 from aplicaciones.apl_modulos am
                                where am.modulo_id = $2 and am.aplicacion_id in ($3, 'JX'))
                 order by mp.descripcion)", empresa, modulo, aplicacion);
        });
    }

    Dataset ObtenerProcesos(const std::string& modulo_id) {
        return guarded("Error en TdmConfiguracionFlujos.ObtenerProcesos ", [&] {
            return dataset("select * from procesos where modulo_id = $1 order by proceso_id", modulo_id);
        });
    }

    Dataset ObtenerSubprocesos(const std::string& modulo_id) {
        return guarded("Error en TdmConfiguracionFlujos.ObtenerSubprocesos ", [&] {
            // Sorted by process first, so the subprocesses of one process come together.
            return dataset("select * from subprocesos where modulo_id = $1 order by proceso_id, subproceso_id",
                           modulo_id);
        });
    }

    Dataset ObtenerEstatus(const std::string& modulo_id) {
        return guarded("Error en TdmConfiguracionFlujos.ObtenerEstatus ", [&] {
            return dataset("select * from estatus where modulo_id = $1 order by estatus_id", modulo_id);
        });
    }

    // A flow with at most one row of the company (counted through the left join) is offered selected.
    Dataset ObtenerFlujosInicializacion(const std::string& aplicacion, int empresa) {
        return guarded("Error en TdmConfiguracionFlujos.ObtenerFlujosInicializacion ", [&] {
            // The left join yields one row even for a flow without configuration, so count(*) is 1
            // for none and 1 for a single row, and both give true; two rows give false. The
            // company test has to stay in the join condition: in the where clause it would remove
            // the flows that have no rows yet.
            return dataset(R"(
                select count(*) <= 1 as seleccionado, mp.modulo_id, mp.descripcion, am.descripcion as modulo_ap
                  from modulos_procesos mp
                  join aplicaciones.apl_modulos am on am.modulo_id = mp.modulo_aplicacion_id
                  left join configuracion_procesos cp on cp.modulo_id = mp.modulo_id and cp.empresa_id = $2
                 where mp.es_flujo and am.aplicacion_id in ($1, 'JX')
                 group by mp.modulo_id, mp.descripcion, am.descripcion
                 order by mp.modulo_id)", aplicacion, empresa);
        });
    }

    // Replaces the steps of each known module in ds with the defaults, for one company. Only
    // modulo_id is read from the rows. A module that appears twice ends up the same, because its
    // second delete removes what the first pass inserted.
    void InicializarFlujos(const Dataset& ds, int empresa) {
        guarded("Error en TdmConfiguracionFlujos.InicializarFlujos.\r\n", [&] {
            // The accepted names are the columns ObtenerFlujosInicializacion returns, so its
            // result can be sent back as it is. A column added to that query must be added here as
            // well.
            requireKnownColumns(ds, "ds", {"seleccionado", "modulo_id", "descripcion", "modulo_ap"});
            db::Transaction tx(db());
            // Makes concurrent initialisations wait for each other; otherwise two of them could
            // both delete and then insert the same steps. PostgreSQL releases this lock when the
            // transaction ends, so it needs no unlock, and it holds back only code that asks for
            // the same lock.
            db().exec("select pg_advisory_xact_lock(hashtext('configuracion_procesos'))");
            for (size_t i = 0; i < ds->rowCount(); ++i) {
                std::string modulo = ds->cell(i, "modulo_id").asString();
                // The test comes before the delete, so a module without defaults here keeps its
                // present configuration.
                if (std::find(kModulosFlujo.begin(), kModulosFlujo.end(), modulo) == kModulosFlujo.end()) continue;
                // Removes all the module's steps for the company, including adjusted ones; other
                // companies and modules are untouched.
                db().exec("delete from configuracion_procesos where empresa_id = $1 and modulo_id = $2", empresa,
                          modulo);
                // The whole table is scanned for each module and the matching rows are inserted in
                // table order: INE yields two, CAP/CAP and then CAP/CAN.
                for (const FlujoDef& f : kFlujos) {
                    if (modulo != f.modulo) continue;
                    db().exec(R"(
                        insert into configuracion_procesos (modulo_id, empresa_id, proceso_id, subproceso_id, estatus_actual,
                                                            estatus_siguiente, activo, modificable, orden, protegido)
                        values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10))", f.modulo, empresa, f.proceso, f.subproceso,
                              f.actual, f.siguiente, f.activo, f.modificable, f.orden, f.protegido);
                }
            }
            // One commit covers all the modules, so an error in a later one also undoes the
            // earlier ones.
            tx.commit();
        });
    }
};

void publishConfiguracionFlujos(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspConfiguracionFlujos",
        "select * from configuracion_procesos where modulo_id = :modulo_id and empresa_id = :empresa_id",
        "configuracion_procesos");
    // The key is wider than the two parameters: the select returns the whole flow of a module and
    // company, and proceso_id with subproceso_id tells its rows apart. Rows of kFlujos must
    // therefore not repeat that pair within a module.
    dsp->key({"modulo_id", "empresa_id", "proceso_id", "subproceso_id"}).keyOnly();
    dsp->params({to::nothing("modulo_id"), to::company("empresa_id")});
    // The names are those the client calls, and each list in braces follows the parameter order of
    // its method. Only the company is tagged; modules, applications and the dataset carry
    // to::nothing.
    r.module<TdmConfiguracionFlujos>("TdmConfiguracionFlujos")
        .method("ObtenerConfiguracionFlujos", &TdmConfiguracionFlujos::ObtenerConfiguracionFlujos,
                {to::company("empresa"), to::nothing("modulo"), to::nothing("aplicacion")})
        .method("ObtenerProcesos", &TdmConfiguracionFlujos::ObtenerProcesos, {to::nothing("modulo_id")})
        .method("ObtenerSubprocesos", &TdmConfiguracionFlujos::ObtenerSubprocesos, {to::nothing("modulo_id")})
        .method("ObtenerEstatus", &TdmConfiguracionFlujos::ObtenerEstatus, {to::nothing("modulo_id")})
        .method("ObtenerFlujosInicializacion", &TdmConfiguracionFlujos::ObtenerFlujosInicializacion,
                {to::nothing("aplicacion"), to::company("empresa")})
        .method("InicializarFlujos", &TdmConfiguracionFlujos::InicializarFlujos,
                {to::nothing("ds"), to::company("empresa")})
        .provider(dsp);
}

}  // namespace zf::organisation
