/*
 * Lists and looks up dispensers and registers them for remote callers, with their pumps as nested
 * rows. The two methods that take a user first pass the id through visibleUser and then add the
 * shared branch filter to their SQL, so the rows depend on the user, the company and the
 * application. The description lookups go by company and id only. Simpler queries are declared as
 * statements when the module is published. The pump statement and pump provider come from
 * elsewhere and are shared with the pumps' own module.
 */
#include "catalogs/dispensarios.h"

#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// A blank Estatus means no status filter: btrim turns "  " into an empty text and every status
// passes, while "AC" keeps only rows with exactly that value.
Dataset TdmDispensarios::ObtenerCatDispensarios(int Empresa, int Sucursal, int Usuario, const std::string& Estatus,
                                                const std::string& aplicacionId) {
    return guarded("Error en TdmDispensarios.ObtenerCatDispensarios ", [&] {
        visibleUser(Usuario);
        // The numbers given to userBranchFilter are the positions of the bound values: Empresa $1,
        // Sucursal $2, Usuario $3, Estatus $4, aplicacionId $5. Moving an argument means changing
        // these numbers too, or the filter compares the wrong value. The left join keeps a
        // dispenser whose branch row is missing, with a null name.
        return dataset("select d.*, s.nombre as sucursal from dispensarios d"
                       " left join sucursales s on s.sucursal_id = d.sucursal_id"
                       " where d.empresa_id = $1 and (btrim($4) = '' or d.estatus = $4) and " +
                           security::userBranchFilter("d.sucursal_id",
                                                      {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 5}) +
                           " order by d.dispensario_id",
                       Empresa, Sucursal, Usuario, Estatus, aplicacionId);
    });
}

// Despite the singular name, this returns all the dispensers of the branch, provided the user may
// see that branch.
Dataset TdmDispensarios::obtenerDispensario(int empresaId, int sucursalId, int usuarioId,
                                            const std::string& aplicacionId) {
    return guarded("Error en TdmDispensarios.obtenerDispensario ", [&] {
        visibleUser(usuarioId);
        // The rule runs without a given branch ($5 is 0), so the branch itself must be visible.
        return dataset("select d.* from dispensarios d where d.empresa_id = $1 and d.sucursal_id = $2 and " +
                           security::userBranchFilter("d.sucursal_id",
                                                      {.sucursal = 5, .empresa = 1, .usuario = 3, .aplicacion = 4}) +
                           " order by d.dispensario_id",
                       empresaId, sucursalId, usuarioId, aplicacionId, 0);
    });
}

// The company is part of the condition, so the id of another company's dispenser gives the same
// empty text as an id that does not exist.
std::string TdmDispensarios::getDispensario(int empresa, int dispensario_id) {
    return db().value<std::optional<std::string>>(
                   "select descripcion from dispensarios where empresa_id = $1 and dispensario_id = $2", empresa,
                   dispensario_id)
        .value_or("");
}

// The braces fill the fields of TInfoDispensario in declaration order, so a field added before the
// description would shift the value.
TInfoDispensario TdmDispensarios::obtenerInfoDispensario(int empresa, int dispensarioId) {
    return {getDispensario(empresa, dispensarioId)};
}

void publishDispensarios(rpc::Registry& r) {
    auto dispensarios = rpc::Provider::make(
        "dspDispensarios", "select * from dispensarios where dispensario_id = :dispensario_id", "dispensarios");
    // The nested pumps take the dispenser's id through :dispensario_id. With cascadeUpdates on, a
    // change of that key is carried to its pumps; the movements of the credit concepts have this
    // off.
    dispensarios->key({"dispensario_id"})
        .params({to::row("dispensario_id", "dispensarios", "dispensario_id")})
        .references("empresa_id", "empresas", "empresa_id", "La empresa")
        .references("sucursal_id", "sucursales", "sucursal_id", "La sucursal")
        .detail({.field = "bombas",
                 .sql = kBombasDelDispensario,
                 .table = "bombas",
                 .keys = {"bomba_id"},
                 .cascadeUpdates = true});
    const std::string lista = R"(
        select * from dispensarios where empresa_id = $1 and sucursal_id = $2 and (btrim($3) = '' or estatus = $3))";
    // Both lists share this prefix, so an error message does not tell which of the two was called.
    const std::string prefijo = "Error en TdmDispensarios.obtenerListDispensarios ";
    // NextIdDispensario reserves nothing: with 41 as the highest id it answers 42 to each caller
    // until that row is stored. existeDispensarioClave ignores the status, so the clave of an
    // inactive dispenser counts as taken in its branch.
    r.module<TdmDispensarios>("TdmDispensarios")
        .closeSessionOnCreate()
        .method("ObtenerCatDispensarios", &TdmDispensarios::ObtenerCatDispensarios,
                {to::company("Empresa"), to::branch("Sucursal"), to::user("Usuario"), to::nothing("Estatus"), to::nothing("aplicacionId")})
        .described(describe(activos("obtenerListDispensariosActivos",
                                    {{to::company("Empresa"), Arg::Integer}, {to::branch("Sucursal"), Arg::Integer}},
                                    lista, prefijo)))
        .described(describe(todos("obtenerListDispensariosTodos",
                                  {{to::company("Empresa"), Arg::Integer}, {to::branch("Sucursal"), Arg::Integer}},
                                  lista, prefijo)))
        // Over the dispensers of every company; 0 on an empty table.
        .described(describe({"NextIdDispensario", {}, "select coalesce(max(dispensario_id) + 1, 0) from dispensarios",
                             answer::integer(0), "Error en TdmDispensarios.NextIdDispensario "}))
        .described(describe({"existeDispensarioClave",
                             {{to::company("Empresa"), Arg::Integer}, {to::branch("Sucursal"), Arg::Integer}, {to::nothing("clave"), Arg::Integer}},
                             "select 1 from dispensarios where empresa_id = $1 and sucursal_id = $2 and clave = $3 limit 1",
                             answer::found, "Error en TdmDispensarios.existeDispensarioClave "}))
        .method("obtenerDispensario", &TdmDispensarios::obtenerDispensario,
                {to::company("empresaId"), to::branch("sucursalId"), to::user("usuarioId"), to::nothing("aplicacionId")})
        .described(describe({"obtenerDispensarioSinFiltros", {}, "select * from dispensarios order by dispensario_id",
                             answer::rows, "Error en TdmDispensarios.obtenerDispensarioSinFiltros "}))
        .method("getDispensario", &TdmDispensarios::getDispensario, {to::company("empresa"), to::row("dispensario_id", "dispensarios", "dispensario_id")})
        .method("obtenerInfoDispensario", &TdmDispensarios::obtenerInfoDispensario,
                {to::company("empresa"), to::row("dispensarioId", "dispensarios", "dispensario_id")})

        .provider(dispensarios)
        .provider(proveedorBombas());
}

}  // namespace zf::catalogs
