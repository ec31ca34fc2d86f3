// TdmProcesos: the workflow catalog, transition questions, the action log and the server log.
#include "organisation/procesos.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "organisation/bitacora.h"
#include "organisation/flujo.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::organisation {

namespace {

// Application modules of the calling application and the shared ones.
constexpr const char* kModulosAplicacion =
    "(select am.modulo_id from aplicaciones.apl_modulos am where am.aplicacion_id in ($1, 'JX'))";

}  // namespace

// Lists the modules that are not workflows. The spliced kModulosAplicacion refers to $1, so a
// query that uses it must pass the application id as its first argument. Rows whose es_flujo is
// null are left out, since "not null" is not true in SQL.
Dataset TdmProcesos::obtenerModulos(const std::string& aplicacionId) {
    return guarded("Error en TdmProcesos.obtenerModulos ", [&] {
        return dataset(std::string(R"(
            select * from modulos_procesos
             where not es_flujo and modulo_aplicacion_id in )") + kModulosAplicacion + R"(
             order by modulo_id)", aplicacionId);
    });
}

// Returns application modules, not workflow modules: one row for each that owns at least one
// modulos_procesos row with es_flujo. distinct on removes the double when a module belongs both to
// the application and to 'JX'; which of the two rows remains is not fixed by the order by.
Dataset TdmProcesos::obtenerModulosFlujos(const std::string& aplicacionId) {
    return guarded("Error en TdmProcesos.obtenerModulosFlujos", [&] {
        return dataset(R"(
            select distinct on (am.modulo_id) am.modulo_id, am.descripcion, am.aplicacion_id
              from aplicaciones.apl_modulos am
             where am.aplicacion_id in ($1, 'JX')
               and exists (select 1 from modulos_procesos mp where mp.modulo_aplicacion_id = am.modulo_id and mp.es_flujo)
             order by am.modulo_id)", aplicacionId);
    });
}

// The in test keeps each modulos_polizas row single even when its application module is listed
// under both applications, which a join would not.
Dataset TdmProcesos::obtenerModulosPolizas(const std::string& aplicacionId) {
    return guarded("Error en TdmProcesos.obtenerModulosPolizas ", [&] {
        return dataset(std::string(R"(
            select * from modulos_polizas
             where modulo_aplicacion_id in )") + kModulosAplicacion + R"(
             order by modulo_id)", aplicacionId);
    });
}

// Covers every module at once. Status codes repeat between modules, so a reader must use modulo_id
// together with estatus_id to tell rows apart.
Dataset TdmProcesos::obtenerEstatus() {
    return guarded("Error en TdmProcesos.obtenerEstatus ",
                   [&] { return dataset("select * from estatus order by estatus_id"); });
}

// An empty modulo_id switches the filter off and lists the processes of every module. The left
// join keeps a process whose module has no modulos_procesos row, with mod_desc null;
// InicializarModulos creates such processes for TRA.
Dataset TdmProcesos::obtenerProcesos(const std::string& modulo_id) {
    return guarded("Error en TdmProcesos.obtenerProcesos ", [&] {
        return dataset(R"(
            select p.*, m.descripcion as mod_desc
              from procesos p
              left join modulos_procesos m on m.modulo_id = p.modulo_id
             where $1 = '' or p.modulo_id = $1
             order by p.modulo_id, p.proceso_id)", modulo_id);
    });
}

// Same filter and join as obtenerProcesos. A sub-process code can recur under several processes of
// a module, and the order by does not include proceso_id, so their relative order is open.
Dataset TdmProcesos::obtenerSubProcesos(const std::string& modulo_id) {
    return guarded("Error en TdmProcesos.obtenerSubProcesos ", [&] {
        return dataset(R"(
            select s.*, m.descripcion as mod_desc
              from subprocesos s
              left join modulos_procesos m on m.modulo_id = s.modulo_id
             where $1 = '' or s.modulo_id = $1
             order by s.modulo_id, s.subproceso_id)", modulo_id);
    });
}

// Works from permissions to modules in steps. Permission rows with a profile are expanded into
// that profile's actions and keep the operator of the row; rows without one count as they are. An
// action with a '-' anywhere is dropped, however often it is granted: if a profile gives it and a
// direct row denies it, it is gone. The remaining actions lead to packages by form and action
// name, then to the related modules, each listed once.
Dataset TdmProcesos::obtenerModulosUsuario(int empresaId, int usuarioId, const std::string& aplicacionId) {
    return guarded("Error en TdmProcesos.obtenerModulosUsuario. ", [&] {
        // User 0 skips the permission check and gets every module of the application and of 'JX'.
        // This result has all columns of apl_modulos, while the one below has just modulo_rel_id
        // and descripcion.
        if (usuarioId == 0)
            return dataset("select * from aplicaciones.apl_modulos where aplicacion_id in ($1, 'JX')", aplicacionId);
        // The user's actions through profiles and directly, less every one a "-" row denies, by package.
        return dataset(R"(
            with permisos as (
                select perfil_id, modulo, forma, accion, operador
                  from seguridad.ss_usuarios_permisos
                 where usuario_id = $2 and aplicacion_id = $1 and empresa_id = $3
            ), acciones as (
                select pa.modulo, pa.forma, pa.accion, p.operador
                  from permisos p
                  join seguridad.ss_perfiles_acciones pa on pa.perfil_id = p.perfil_id and pa.aplicacion_id = $1
                 where p.perfil_id is not null
                union all
                select modulo, forma, accion, operador from permisos where perfil_id is null
            ), efectivas as (
                select distinct a.modulo, a.forma, a.accion
                  from acciones a
                 where coalesce(a.modulo, '') <> '' and coalesce(a.forma, '') <> '' and coalesce(a.accion, '') <> ''
                   and not exists (select 1 from acciones d
                                    where d.operador = '-' and d.modulo = a.modulo and d.forma = a.forma
                                      and d.accion = a.accion)
            ), paquetes as (
                select distinct sa.bpl
                  from efectivas e
                  join seguridad.ss_acciones sa
                    on sa.accion_nombre = e.accion and sa.forma_nombre = e.forma and sa.aplicacion_id = $1
                 where sa.bpl is not null
            )
            select distinct on (r.modulo_rel_id) r.modulo_rel_id, m.descripcion
              from paquetes q
              join aplicaciones.apl_paquetes ap on ap.sispa_paquete = q.bpl and ap.sispa_aplicacion_id = $1
              join aplicaciones.apl_modulos_rel r on r.modulo_id = ap.sispa_modulo
              join aplicaciones.apl_modulos m on m.modulo_id = r.modulo_rel_id
             where m.descripcion is not null
             order by r.modulo_rel_id)", aplicacionId, usuarioId, empresaId);
    });
}

// The spliced fragment takes $1, so the company is $2 and the arguments go in the opposite order
// to the signature. The module join is inner because it also filters. The others are left joins so
// that a transition without a matching definition is still listed: FAC/REL/REL has no process in
// the default catalog and comes back with null process and sub-process descriptions.
Dataset TdmProcesos::obtenerConfiguracionProcesos(int empresa, const std::string& aplicacionId) {
    return guarded("Error en TdmProcesos.obtenerConfiguracionProcesos ", [&] {
        return dataset(std::string(R"(
            select cp.*, mp.descripcion as modulo_descripcion, p.descripcion as proceso_descripcion,
                   sp.descripcion as subproceso_descripcion, ea.descripcion as estatus_actual_descripcion,
                   es.descripcion as estatus_siguiente_descripcion
              from configuracion_procesos cp
              join modulos_procesos mp on mp.modulo_id = cp.modulo_id
              left join procesos p on p.modulo_id = cp.modulo_id and p.proceso_id = cp.proceso_id
              left join subprocesos sp
                on sp.modulo_id = cp.modulo_id and sp.proceso_id = cp.proceso_id and sp.subproceso_id = cp.subproceso_id
              left join estatus ea on ea.modulo_id = cp.modulo_id and ea.estatus_id = cp.estatus_actual
              left join estatus es on es.modulo_id = cp.modulo_id and es.estatus_id = cp.estatus_siguiente
             where cp.empresa_id = $2 and not mp.es_flujo and mp.modulo_aplicacion_id in )") +
                           kModulosAplicacion + R"(
             order by cp.modulo_id, cp.proceso_id)", aplicacionId, empresa);
    });
}

// Builds a quoted, comma-separated list ready for an SQL in clause, or an empty text when nothing
// matches. Duplicates stay, one entry per transition: with the default catalog, module FAC and
// process VAL have the statuses CAP, VAL and CAP, which gives 'CAP','CAP','VAL'.
std::string TdmProcesos::getListaEstatusProceso(int empresa, const std::string& modulo, const std::string& proceso) {
    return guarded("Error en TdmProcesos.getListaEstatusProceso ", [&] {
        auto r = db().query(R"(
            select estatus_actual from configuracion_procesos
             where empresa_id = $1 and modulo_id = $2 and proceso_id = $3
             order by estatus_actual, subproceso_id)", empresa, modulo, proceso);
        std::string lista;
        for (size_t i = 0; i < r.rowCount(); ++i) {
            if (i) lista += ',';
            lista += '\'';
            for (char ch : r.get<std::string>(i, 0)) {
                // A quote inside a status is doubled, as SQL literals require; otherwise it would
                // end the literal early.
                if (ch == '\'') lista += '\'';
                lista += ch;
            }
            lista += '\'';
        }
        return lista;
    });
}

// The lookup itself is estatusSiguiente, run on this module's connection; this method adds only
// the error prefix.
std::string TdmProcesos::getEstatusSiguiente(int empresa, const std::string& modulo, const std::string& proceso,
                                             const std::string& subproceso, const std::string& estatusActual) {
    return guarded("Error en TdmProcesos.getEstatusSiguiente ", [&] {
        return estatusSiguiente(db(), empresa, modulo, proceso, subproceso, estatusActual);
    });
}

// A wrapper like getEstatusSiguiente, around estatusActualFlujo; no status goes in, as the status
// is what it returns.
std::string TdmProcesos::obtenerEstatusActualFlujo(int empresaId, const std::string& moduloId,
                                                   const std::string& procesoId, const std::string& subprocesoId) {
    return guarded("Error en TdmProcesos.obtenerEstatusActualFlujo. ",
                   [&] { return estatusActualFlujo(db(), empresaId, moduloId, procesoId, subprocesoId); });
}

// True when the company has at least one transition for the process. It reads
// configuracion_procesos, not the procesos catalog, so a defined process without transitions, such
// as LIQ/CAP in the default rows, gives false.
bool TdmProcesos::ExisteProceso(int empresa, const std::string& modulo, const std::string& proceso) {
    return guarded("Error en TdmProcesos.ExisteProceso ", [&] {
        return db().value<bool>(R"(
            select exists (select 1 from configuracion_procesos
                            where empresa_id = $1 and modulo_id = $2 and proceso_id = $3))", empresa, modulo, proceso);
    });
}

// Narrows ExisteProceso by the sub-process; the status from which it starts is not considered.
bool TdmProcesos::ExisteSubProceso(int empresa, const std::string& modulo, const std::string& proceso,
                                   const std::string& subproceso) {
    return guarded("Error en TdmProcesos.ExisteSubProceso ", [&] {
        return db().value<bool>(R"(
            select exists (select 1 from configuracion_procesos
                            where empresa_id = $1 and modulo_id = $2 and proceso_id = $3 and subproceso_id = $4))",
                                empresa, modulo, proceso, subproceso);
    });
}

// The narrowest of the three checks: asks whether this sub-process may start from the given
// status. In the default rows INA/AU1/AUT is true for CAP and false for AU2.
bool TdmProcesos::ExisteSubProcesoEstatus(int empresa, const std::string& modulo, const std::string& proceso,
                                          const std::string& subproceso, const std::string& estatusActual) {
    return guarded("Error en TdmProcesos.ExisteSubProcesoEstatus ", [&] {
        return db().value<bool>(R"(
            select exists (select 1 from configuracion_procesos
                            where empresa_id = $1 and modulo_id = $2 and proceso_id = $3 and subproceso_id = $4
                              and estatus_actual = $5))", empresa, modulo, proceso, subproceso, estatusActual);
    });
}

// Returns both ends of a transition through its last two parameters, the next status before the
// current one. Both are strings, so swapping them compiles without complaint. For INA/AU1/REC in
// the default rows, estatusSig is CAN and estatusAct is CAP. limit 1 has no order, so the result
// is definite only while a sub-process has a single row.
void TdmProcesos::ObtenerEstatusSubProcesos(int empresa, const std::string& modulo, const std::string& proceso,
                                            const std::string& subproceso, std::string& estatusSig,
                                            std::string& estatusAct) {
    guarded("Error en TdmProcesos.ObtenerEstatusSubProcesos ", [&] {
        // Cleared first, so that a missing transition gives two empty texts instead of what the
        // caller had in them.
        estatusSig.clear();
        estatusAct.clear();
        auto r = db().query(R"(
            select estatus_siguiente, estatus_actual from configuracion_procesos
             where empresa_id = $1 and modulo_id = $2 and proceso_id = $3 and subproceso_id = $4
             limit 1)", empresa, modulo, proceso, subproceso);
        if (r.rowCount()) {
            estatusSig = r.get<std::string>(0, "estatus_siguiente");
            estatusAct = r.get<std::string>(0, "estatus_actual");
        }
    });
}

// The log of one document, newest movement first. Status descriptions are joined by module and
// code together, because the same code has different texts in different modules. Left joins keep
// entries whose status or user no longer has a row.
Dataset TdmProcesos::obtenerBitacora(int empresa, int documento, const std::string& modulo) {
    return guarded("Error en TdmProcesos.obtenerBitacora ", [&] {
        return dataset(R"(
            select distinct b.*, ea.descripcion as estatus_anterior_descripcion,
                   es.descripcion as estatus_actual_descripcion, u.nombre
              from bitacora b
              left join estatus ea on ea.modulo_id = b.modulo_id and ea.estatus_id = b.estatus_anterior
              left join estatus es on es.modulo_id = b.modulo_id and es.estatus_id = b.estatus_actual
              left join usuarios u on u.usuario_id = b.usuario_id
             where b.empresa_id = $1 and b.documento_id = $2 and b.modulo_id = $3
             order by b.movimiento_id desc, b.fechasis desc)", empresa, documento, modulo);
    });
}

// Like obtenerBitacora, limited to one branch, except that entries with an equal movimiento_id are
// ordered by ascending fechasis here and descending there.
Dataset TdmProcesos::obtenerBitacoraXSucursal(int empresa, int documento, int sucursal, const std::string& modulo) {
    return guarded("Error en TdmProcesos.obtenerBitacoraXSucursal ", [&] {
        return dataset(R"(
            select distinct b.*, ea.descripcion as estatus_anterior_descripcion,
                   es.descripcion as estatus_actual_descripcion, u.nombre
              from bitacora b
              left join estatus ea on ea.modulo_id = b.modulo_id and ea.estatus_id = b.estatus_anterior
              left join estatus es on es.modulo_id = b.modulo_id and es.estatus_id = b.estatus_actual
              left join usuarios u on u.usuario_id = b.usuario_id
             where b.empresa_id = $1 and b.documento_id = $2 and b.sucursal_id = $3 and b.modulo_id = $4
             order by b.movimiento_id desc, b.fechasis)", empresa, documento, sucursal, modulo);
    });
}

// Writes go through logged, which also receives the method name and the user, where the reads use
// guarded. The fields are set by name, and C++ requires them in the order in which the struct
// declares them.
void TdmProcesos::RegistraBitacora(int empresa, int usuario, int documento, const std::string& modulo,
                                   const std::string& estatusAnterior, const std::string& estatusActual,
                                   const std::string& observaciones) {
    logged("TdmProcesos.RegistraBitacora", usuario, "Error en TdmProcesos.RegistraBitacora ", [&] {
        registraBitacora(db(), {.empresa = empresa,
                                .usuario = usuario,
                                .documento = documento,
                                .modulo = modulo,
                                .estatusAnterior = estatusAnterior,
                                .estatusActual = estatusActual,
                                .observaciones = observaciones});
    });
}

// The branch variant passes its values by position. Several neighbours have the same type, so the
// order must be checked by eye against registraBitacoraXSucursal.
void TdmProcesos::RegistraBitacoraXSucursal(int empresa, int usuario, int documento, int sucursal,
                                            const std::string& modulo, const std::string& estatusAnterior,
                                            const std::string& estatusActual, const std::string& observaciones) {
    logged("TdmProcesos.RegistraBitacoraXSucursal", usuario,
                     "Error en TdmProcesos.RegistraBitacoraXSucursal", [&] {
        registraBitacoraXSucursal(db(), empresa, usuario, documento, sucursal, modulo, estatusAnterior, estatusActual,
                                  observaciones);
    });
}

// Uses guarded and not logged, unlike the two bitacora writers; the entry's own user id is an
// ordinary argument.
void TdmProcesos::RegistraLogServer(const std::string& estatus, const std::string& proceso,
                                    const std::string& mensaje, int usuario_id) {
    guarded("Error en TdmProcesos.RegistraLogServer",
            [&] { registraLogServer(db(), estatus, proceso, mensaje, usuario_id); });
}

namespace {

// The default workflow catalog, one block per application module. A block clears the company's
// transitions and the shared rows of its workflow modules, then inserts the rows below in its order.
enum class Tabla { Modulos, Procesos, Subprocesos, Estatus, Transiciones };

// id plays two parts: it is the name the caller gives to InicializarModulos and the
// modulo_aplicacion_id of the module rows. orden lists the tables to fill and the sequence of
// filling.
struct Bloque {
    const char* id;
    std::vector<const char*> modulos;  // workflow modules it rebuilds
    bool registraModulos;              // deletes and inserts modulos_procesos rows
    std::vector<Tabla> orden;
};

// orden governs inserts only. A table missing from it is still cleared for the block's modules:
// rebuilding ZFLIQ removes the company's LIQ and VGF transitions and adds none. Tabla::Modulos and
// registraModulos go together; listing the first without the second would insert module rows
// beside the old ones. ZFCXC has neither and leaves modulos_procesos alone.
const Bloque kBloques[] = {
    {"JXINV", {"INA", "INC"}, true,
     {Tabla::Modulos, Tabla::Procesos, Tabla::Subprocesos, Tabla::Estatus, Tabla::Transiciones}},
    {"ZFLIQ", {"LIQ", "VGF"}, true, {Tabla::Modulos, Tabla::Estatus, Tabla::Procesos, Tabla::Subprocesos}},
    {"JXCXC", {"CXC"}, true, {Tabla::Modulos, Tabla::Estatus}},
    {"ZFEMB", {"COM", "FAC", "REM", "TPV", "VPE"}, true,
     {Tabla::Modulos, Tabla::Estatus, Tabla::Procesos, Tabla::Subprocesos, Tabla::Transiciones}},
    {"ZFCXC", {"FCC", "MCC", "TRA", "VIG"}, false, {Tabla::Estatus, Tabla::Procesos, Tabla::Subprocesos}},
};

// The one definition that names its block directly; the other definitions are assigned to a block
// through their modulo.
struct ModuloDef {
    const char* bloque;
    const char* modulo;
    const char* descripcion;
    bool esFlujo;
};

// INA and INC are the only workflows here, so obtenerModulosFlujos finds JXINV through them, while
// obtenerModulos and obtenerConfiguracionProcesos leave them out.
const ModuloDef kModulosDef[] = {
    {"JXINV", "INA", "INVENTARIOS REQUISICIONES ALMACEN", true},
    {"JXINV", "INC", "INVENTARIOS REQUISICIONES COMPRAS", true},
    {"ZFLIQ", "LIQ", "LIQUIDACION", false},
    {"JXCXC", "CXC", "CUENTAS POR COBRAR", false},
    {"ZFEMB", "COM", "COMPRAS", false},
    {"ZFEMB", "FAC", "FACTURACION COMPRAS", false},
    {"ZFEMB", "REM", "REMISIONES COMPRAS", false},
    {"ZFEMB", "TPV", "TERMINAL PUNTO DE VENTA", false},
    {"ZFEMB", "VPE", "VIGENCIA PRECIOS EMBARQUES", false},
};

struct ProcesoDef {
    const char* modulo;
    const char* proceso;
    const char* descripcion;
    const char* salida;  // nullptr: not written
};

// salida equals the process code for the INA processes except ALM, whose exit status is SUR. A
// null pointer is stored as SQL null, whereas the empty text of INC/COM is stored as a text.
const ProcesoDef kProcesosDef[] = {
    {"INA", "CAP", "CAPTURA", "CAP"},         {"INA", "AU1", "AUTORIZACION 1", "AU1"},
    {"INA", "AU2", "AUTORIZACION 2", "AU2"},  {"INA", "AU3", "AUTORIZACION 3", "AU3"},
    {"INA", "ALM", "ALMACEN", "SUR"},         {"INC", "CAP", "CAPTURA", "CAP"},
    {"INC", "COM", "COMPRAS", ""},            {"LIQ", "CAP", "CAPTURA", nullptr},
    {"LIQ", "VAL", "VALIDACION", nullptr},    {"FAC", "CAP", "CAPTURA", nullptr},
    {"FAC", "VAL", "VALIDACION", nullptr},    {"FAC", "IMP", "IMPORTACION", nullptr},
    {"REM", "CAP", "CAPTURA", nullptr},       {"REM", "VAL", "VALIDACION", nullptr},
    {"TRA", "CAP", "CAPTURA", nullptr},       {"TRA", "VAL", "VALIDACION", nullptr},
};

using Codigos = std::vector<std::pair<const char*, const char*>>;  // code and description

// Each listed process of the module gets every listed sub-process.
struct SubprocesosDef {
    const char* modulo;
    std::vector<const char*> procesos;
    Codigos subprocesos;
};

// These shared lists are copied into kSubprocesosDef when the program starts, in order of
// definition, so they must stay above it. A change to kCapturaValidacion reaches LIQ, FAC/CAP and
// TRA together.
const Codigos kAutorizacion = {{"AUT", "AUTORIZACION"}, {"REC", "RECHAZO"}};
const Codigos kCapturaValidacion = {{"CAP", "CAPTURA"}, {"VAL", "VALIDACION"}, {"CAN", "CANCELACION"}, {"REC", "RECHAZO"}};

// A row stands for a product: INA with AU1, AU2 and AU3 times the two entries of kAutorizacion
// gives six sub-process rows. FAC/VAL spells out its list because it needs INV besides the shared
// four codes.
const SubprocesosDef kSubprocesosDef[] = {
    {"INA", {"CAP"}, {{"CAP", "CAPTURA"}, {"CAN", "CANCELACION"}}},
    {"INA", {"AU1", "AU2", "AU3"}, kAutorizacion},
    {"INA", {"ALM"}, {{"COM", "COMPRA"}, {"REC", "RECHAZO"}, {"PAR", "SURTIDO PARCIAL"}, {"SUR", "SURTIDO"}}},
    {"INC", {"CAP"}, {{"CAP", "CAPTURA"}, {"CAN", "CANCELACION"}}},
    {"INC", {"COM"}, {{"COM", "COMPRA"}, {"REC", "RECHAZO"}}},
    {"LIQ", {"CAP", "VAL"}, kCapturaValidacion},
    {"FAC", {"CAP"}, kCapturaValidacion},
    {"FAC", {"VAL"},
     {{"CAP", "CAPTURA"}, {"VAL", "VALIDACION"}, {"INV", "INVALIDACION"}, {"CAN", "CANCELACION"}, {"REC", "RECHAZO"}}},
    {"FAC", {"IMP"}, {{"IMP", "IMPORTACION"}}},
    {"REM", {"CAP"}, {{"CAP", "CAPTURA"}, {"CAN", "CANCELACION"}}},
    {"REM", {"VAL"}, {{"VAL", "VALIDACION"}, {"INV", "INVALIDACION"}}},
    {"TRA", {"CAP", "VAL"}, kCapturaValidacion},
};

// A code has meaning only within its module: CAP is CAPTURADA in INA and CAPTURADO in LIQ. Each
// non-empty status used in kTransicionesDef is listed here under the same module; a new transition
// status must be added too, or its description comes back null.
const std::pair<const char*, Codigos> kEstatusDef[] = {
    {"INA", {{"CAP", "CAPTURADA"}, {"CAN", "CANCELADA"}, {"AU1", "AUTORIZADA 1"}, {"AU2", "AUTORIZADA 2"},
             {"AU3", "AUTORIZADA 3"}, {"SUR", "SURTIDA"}, {"PSU", "PENDIENTE SURTIR"}, {"PAR", "SURTIDA PARCIAL"}}},
    {"INC", {{"CAP", "CAPTURADA"}, {"CAN", "CANCELADA"}, {"COM", "COMPRADA"}}},
    {"LIQ", {{"CAP", "CAPTURADO"}, {"VAL", "VALIDADO"}, {"CAN", "CANCELADO"}, {"REC", "RECHAZADO"}}},
    {"VGF", {{"INS", "INSERTADO"}, {"UPD", "ACTUALIZADO"}, {"DEL", "ELIMINADO"}}},
    {"CXC", {{"APL", "APLICADO"}, {"CAP", "CAPTURADO"}, {"TRA", "TRASPASADO"}, {"FAC", "FACTURADO"},
             {"PAR", "PARCIALMENTE APLICADO"}, {"CAN", "CANCELADO"}, {"AJU", "AJUSTADO"}, {"IMP", "IMPORTADO"}}},
    {"COM", {{"FAC", "FACTURADO"}, {"APL", "APLICADO"}, {"CAP", "CAPTURADO"}, {"TRA", "TRASPASADO"},
             {"AJU", "AJUSTADO"}, {"CAN", "CANCELADO"}, {"PAR", "PARCIALMENTE APLICADO"}}},
    {"FAC", {{"PAR", "PARCIALMENTE APLICADA"}, {"CAN", "CANCELADA"}, {"VAL", "VALIDADA"}, {"REL", "RELACIONADA"},
             {"APL", "APLICADA"}, {"CAP", "CAPTURADA"}}},
    {"REM", {{"CAN", "CANCELADA"}, {"CAP", "CAPTURADA"}, {"REL", "RELACIONADA"}, {"VAL", "VALIDADA"}}},
    {"TPV", {{"CON", "CONCILIADO"}, {"PRE", "PRECONCILIADO"}, {"CAP", "CAPTURADO"}, {"CAN", "CANCELADO"}}},
    {"VPE", {{"BA", "BAJA"}, {"AC", "ACTIVO"}}},
    {"FCC", {{"CAP", "CAPTURADO"}, {"CAN", "CANCELADO"}}},
    {"MCC", {{"CAN", "CANCELADO"}, {"CAP", "CAPTURADO"}}},
    {"TRA", {{"VAL", "VALIDADO"}, {"CAP", "CAPTURADO"}, {"REC", "RECHAZADO"}, {"CAN", "CANCELADO"}}},
    {"VIG", {{"UPD", "ACTUALIZADO"}, {"INS", "INSERTADO"}, {"DEL", "ELIMINADO"}}},
};

// Rows without flags leave activo, modificable and orden to the column defaults.
struct TransicionDef {
    const char* modulo;
    const char* proceso;
    const char* subproceso;
    const char* actual;
    const char* siguiente;
    // Set all three or none: inserta looks at orden alone to choose the statement, so activo or
    // modificable given without orden would not be written.
    std::optional<bool> activo = {};
    std::optional<bool> modificable = {};
    std::optional<int> orden = {};
};

// Each row reads: in this module, this sub-process of this process moves a document from actual to
// siguiente. INA runs from CAP through AU1, AU2 and AU3 to PSU and SUR, and REC at AU2 turns AU1
// into CAN. orden numbers the process, not the row, so both AU2 rows have 3. Module, process and
// sub-process are unique together, which dspProcesos uses as its key and ObtenerEstatusSubProcesos
// counts on.
const TransicionDef kTransicionesDef[] = {
    {"INA", "CAP", "CAP", "", "CAP", true, false, 1},
    {"INA", "CAP", "CAN", "CAP", "CAN", true, false, 1},
    {"INA", "AU1", "AUT", "CAP", "AU1", true, true, 2},
    {"INA", "AU1", "REC", "CAP", "CAN", true, true, 2},
    {"INA", "AU2", "AUT", "AU1", "AU2", true, true, 3},
    {"INA", "AU2", "REC", "AU1", "CAN", true, true, 3},
    {"INA", "AU3", "AUT", "AU2", "AU3", true, true, 4},
    {"INA", "AU3", "REC", "AU2", "CAN", true, true, 4},
    {"INA", "ALM", "COM", "AU3", "PSU", true, false, 5},
    {"INA", "ALM", "REC", "AU3", "CAN", true, false, 5},
    {"INA", "ALM", "SUR", "PSU", "SUR", true, false, 5},
    {"INA", "ALM", "PAR", "AU3", "PAR", true, false, 5},
    {"INC", "CAP", "CAP", "", "CAP", true, false, 1},
    {"INC", "CAP", "CAN", "CAP", "CAN", true, false, 1},
    {"INC", "COM", "COM", "CAP", "COM", true, false, 2},
    {"INC", "COM", "REC", "CAP", "CAN", true, false, 2},
    {"FAC", "CAP", "CAP", "CAP", "VAL"},
    {"FAC", "CAP", "CAN", "CAP", "CAN"},
    {"FAC", "VAL", "VAL", "CAP", "VAL"},
    {"FAC", "VAL", "INV", "VAL", "CAP"},
    {"FAC", "REL", "REL", "VAL", "REL"},
    {"FAC", "CRE", "INV", "REL", "VAL"},
    {"FAC", "VAL", "CAN", "CAP", "CAN"},
    {"FAC", "IMP", "IMP", "", "CAP"},
    {"REM", "CAP", "CAN", "CAP", "CAN"},
    {"REM", "REL", "REL", "CAP", "REL"},
    {"REM", "CRE", "INV", "REL", "CAP"},
    {"REM", "CAP", "CAP", "CAP", "CAP"},
};

// modulo is a string_view so that find compares characters; two const char* would compare
// addresses.
bool enBloque(const Bloque& b, std::string_view modulo) {
    return std::find(b.modulos.begin(), b.modulos.end(), modulo) != b.modulos.end();
}

// Fills one table for one block by scanning the flat definition list and keeping the rows of that
// block. empresa is used for transitions only; the other four tables are shared by all companies.
// It deletes nothing, so the caller must have cleared the old rows.
void inserta(db::Connection& c, const Bloque& b, Tabla t, int empresa) {
    switch (t) {
        case Tabla::Modulos:
            // Matched by block id, which is also stored as modulo_aplicacion_id; the later delete
            // by that column depends on it.
            for (const auto& m : kModulosDef)
                if (std::string_view(m.bloque) == b.id)
                    c.exec(R"(
                        insert into modulos_procesos (modulo_id, descripcion, estatus, modulo_aplicacion_id, es_flujo)
                        values ($1, $2, 'AC', $3, $4))", m.modulo, m.descripcion, b.id, m.esFlujo);
            break;
        case Tabla::Procesos:
            // The optional turns a null salida into SQL null instead of building a string from a
            // null pointer, which C++ does not allow.
            for (const auto& p : kProcesosDef)
                if (enBloque(b, p.modulo))
                    c.exec(R"(
                        insert into procesos (proceso_id, modulo_id, descripcion, estatus, estatus_salida)
                        values ($1, $2, $3, 'AC', $4))", p.proceso, p.modulo, p.descripcion,
                           p.salida ? std::optional<std::string>(p.salida) : std::nullopt);
            break;
        case Tabla::Subprocesos:
            // Three nested loops expand each definition: LIQ with two processes and four codes
            // yields eight rows.
            for (const auto& s : kSubprocesosDef)
                if (enBloque(b, s.modulo))
                    for (const char* proceso : s.procesos)
                        for (const auto& [codigo, descripcion] : s.subprocesos)
                            c.exec(R"(
                                insert into subprocesos (subproceso_id, modulo_id, descripcion, estatus, proceso_id)
                                values ($1, $2, $3, 'AC', $4))", codigo, s.modulo, descripcion, proceso);
            break;
        case Tabla::Estatus:
            for (const auto& [modulo, estatus] : kEstatusDef)
                if (enBloque(b, modulo))
                    for (const auto& [codigo, descripcion] : estatus)
                        c.exec(R"(
                            insert into estatus (estatus_id, descripcion, estatus, modulo_id)
                            values ($1, $2, 'AC', $3))", codigo, descripcion, modulo);
            break;
        case Tabla::Transiciones:
            for (const auto& t : kTransicionesDef) {
                if (!enBloque(b, t.modulo)) continue;
                // Without orden the three flag columns are left out of the statement altogether,
                // because passing null would override the column defaults.
                if (t.orden)
                    c.exec(R"(
                        insert into configuracion_procesos (modulo_id, empresa_id, proceso_id, subproceso_id,
                                                            estatus_actual, estatus_siguiente, activo, modificable, orden)
                        values ($1, $2, $3, $4, $5, $6, $7, $8, $9))", t.modulo, empresa, t.proceso, t.subproceso,
                           t.actual, t.siguiente, t.activo, t.modificable, t.orden);
                else
                    c.exec(R"(
                        insert into configuracion_procesos (modulo_id, empresa_id, proceso_id, subproceso_id,
                                                            estatus_actual, estatus_siguiente)
                        values ($1, $2, $3, $4, $5, $6))", t.modulo, empresa, t.proceso, t.subproceso, t.actual,
                           t.siguiente);
            }
            break;
    }
}

}  // namespace

// modulo is a block id such as "JXINV", not a workflow module such as "INA". Ids are unique, so at
// most one block is rebuilt; an unknown one matches none, and the call ends normally with nothing
// changed.
void TdmProcesos::InicializarModulos(int empresaId, const std::string& modulo) {
    guarded("Error en TdmProcesos.InicializarModulos. ", [&] {
        // Deletes and inserts share one transaction, so other sessions never see a half-empty
        // catalog and a failed insert brings the old rows back. The advisory lock taken below is
        // released when it ends.
        db::Transaction tx(db());
        for (const Bloque& b : kBloques) {
            if (modulo != b.id) continue;
            // Two runs at once would both delete, then insert the shared rows twice.
            db().exec("select pg_advisory_xact_lock(hashtext('configuracion_procesos'))");
            // Only the transitions are limited to the company. Statuses, sub-processes and
            // processes belong to all companies, so a rebuild for one replaces them for everyone,
            // while the transitions of the others stay as they are.
            for (const char* m : b.modulos) {
                db().exec("delete from configuracion_procesos where empresa_id = $1 and modulo_id = $2", empresaId, m);
                db().exec("delete from estatus where modulo_id = $1", m);
                db().exec("delete from subprocesos where modulo_id = $1", m);
                db().exec("delete from procesos where modulo_id = $1", m);
            }
            // Deletes by application module, not by the block's list, so a row someone added under
            // the same id is removed as well and does not come back.
            if (b.registraModulos) db().exec("delete from modulos_procesos where modulo_aplicacion_id = $1", b.id);
            // Runs after the deletes of all the block's modules. For JXINV it adds 2 modules, 7
            // processes, 16 sub-processes, 11 statuses and 16 transitions.
            for (Tabla t : b.orden) inserta(db(), b, t, empresaId);
        }
        tx.commit();
    });
}

// The select takes six parameters, both statuses among them, so a caller must know the complete
// transition to open it.
void publishProcesos(rpc::Registry& r) {
    auto dspProcesos = rpc::Provider::make("dspProcesos", R"(
        select * from configuracion_procesos
         where modulo_id = :modulo_id and empresa_id = :empresa_id and proceso_id = :proceso_id
           and subproceso_id = :subproceso_id and estatus_actual = :estatus_actual
           and estatus_siguiente = :estatus_siguiente)", "configuracion_procesos");
    // The key has just four of those six columns: the two statuses are data of the row and not
    // part of its identity. Two transitions that differ only in their statuses would share a key.
    dspProcesos->key({"empresa_id", "modulo_id", "proceso_id", "subproceso_id"});
    dspProcesos->params({to::nothing("modulo_id"), to::company("empresa_id"), to::nothing("proceso_id"),
                         to::nothing("subproceso_id"), to::nothing("estatus_actual"), to::nothing("estatus_siguiente")});
    // Each list follows the C++ signature, output parameters included, as in
    // ObtenerEstatusSubProcesos. Company, user and branch arguments are mostly bound with
    // to::company, to::user and to::branch; a new method should mark its own likewise.
    r.module<TdmProcesos>("TdmProcesos")
        .closeSessionOnCreate()
        .method("obtenerModulos", &TdmProcesos::obtenerModulos, {to::nothing("aplicacionId")})
        .method("obtenerModulosFlujos", &TdmProcesos::obtenerModulosFlujos, {to::nothing("aplicacionId")})
        .method("obtenerModulosPolizas", &TdmProcesos::obtenerModulosPolizas, {to::nothing("aplicacionId")})
        .method("obtenerEstatus", &TdmProcesos::obtenerEstatus)
        .method("obtenerProcesos", &TdmProcesos::obtenerProcesos, {to::nothing("modulo_id")})
        .method("obtenerSubProcesos", &TdmProcesos::obtenerSubProcesos, {to::nothing("modulo_id")})
        .method("obtenerModulosUsuario", &TdmProcesos::obtenerModulosUsuario,
                {to::company("empresaId"), to::user("usuarioId"), to::nothing("aplicacionId")})
        .method("obtenerConfiguracionProcesos", &TdmProcesos::obtenerConfiguracionProcesos,
                {to::company("empresa"), to::nothing("aplicacionId")})
        .method("getListaEstatusProceso", &TdmProcesos::getListaEstatusProceso,
                {to::company("empresa"), to::nothing("modulo"), to::nothing("proceso")})
        .method("getEstatusSiguiente", &TdmProcesos::getEstatusSiguiente,
                {to::company("empresa"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso"),
                 to::nothing("estatusActual")})
        .method("obtenerEstatusActualFlujo", &TdmProcesos::obtenerEstatusActualFlujo,
                {to::company("empresaId"), to::nothing("moduloId"), to::nothing("procesoId"), to::nothing("subprocesoId")})
        .method("ExisteProceso", &TdmProcesos::ExisteProceso,
                {to::company("empresa"), to::nothing("modulo"), to::nothing("proceso")})
        .method("ExisteSubProceso", &TdmProcesos::ExisteSubProceso,
                {to::company("empresa"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso")})
        .method("ExisteSubProcesoEstatus", &TdmProcesos::ExisteSubProcesoEstatus,
                {to::company("empresa"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso"),
                 to::nothing("estatusActual")})
        .method("ObtenerEstatusSubProcesos", &TdmProcesos::ObtenerEstatusSubProcesos,
                {to::company("empresa"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso"),
                 to::nothing("estatusSig"), to::nothing("estatusAct")})
        .method("obtenerBitacora", &TdmProcesos::obtenerBitacora,
                {to::company("empresa"), to::nothing("documento"), to::nothing("modulo")})
        .method("obtenerBitacoraXSucursal", &TdmProcesos::obtenerBitacoraXSucursal,
                {to::company("empresa"), to::nothing("documento"), to::branch("sucursal"), to::nothing("modulo")})
        .method("RegistraBitacora", &TdmProcesos::RegistraBitacora,
                {to::company("empresa"), to::user("usuario"), to::nothing("documento"), to::nothing("modulo"),
                 to::nothing("estatusAnterior"), to::nothing("estatusActual"), to::nothing("observaciones")})
        .method("RegistraBitacoraXSucursal", &TdmProcesos::RegistraBitacoraXSucursal,
                {to::company("empresa"), to::user("usuario"), to::nothing("documento"), to::branch("sucursal"),
                 to::nothing("modulo"), to::nothing("estatusAnterior"), to::nothing("estatusActual"),
                 to::nothing("observaciones")})
        .method("RegistraLogServer", &TdmProcesos::RegistraLogServer,
                {to::nothing("estatus"), to::nothing("proceso"), to::nothing("mensaje"), to::nothing("usuario_id")})
        .method("InicializarModulos", &TdmProcesos::InicializarModulos,
                {to::company("empresaId"), to::nothing("modulo")})
        .provider(dspProcesos);
}

}  // namespace zf::organisation
