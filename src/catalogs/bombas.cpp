// TdmBombas: the pumps of a dispenser; a pump belongs to the company of its dispenser.
#include "catalogs/catalogform.h"
#include "catalogs/dispensarios.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// Publishes the pumps of a dispenser, through a provider and through lists by dispenser or by
// company. Since a pump row holds no company, the lists reach it by joining the dispenser. The
// lists share two statements and differ in the status bound as the last parameter.
const char* const kBombasDelDispensario =
    "select * from bombas where dispensario_id = :dispensario_id order by bomba_id";

std::shared_ptr<rpc::Provider> proveedorBombas() {
    auto bombas = rpc::Provider::make("dspBombas", kBombasDelDispensario, "bombas");
    // A pump carries no company: it is its dispenser's.
    bombas->key({"bomba_id"}).params({to::row("dispensario_id", "dispensarios", "dispensario_id")});
    return bombas;
}

void publishBombas(rpc::Registry& r) {
    // The pumps of dispenser $2 of company $1, or of every dispenser of the company.
    const std::string deUno = R"(
        select b.* from bombas b join dispensarios d on d.dispensario_id = b.dispensario_id
         where d.empresa_id = $1 and b.dispensario_id = $2 and (btrim($3) = '' or b.estatus = $3)
         order by b.bomba_id)";
    // The status is $2 here and $3 in deUno because it follows the declared arguments; a blank one
    // lets every status through.
    const std::string deTodos = R"(
        select b.* from bombas b join dispensarios d on d.dispensario_id = b.dispensario_id
         where d.empresa_id = $1 and (btrim($2) = '' or b.estatus = $2)
         order by b.dispensario_id, b.bomba_id)";
    const std::string prefijo = "Error en TdmBombas.obtenerListBombas ";
    publish(r, {"TdmBombas", Creation::CloseSession, {proveedorBombas()}, {
        {"ObtenerCatBombas", {{to::company("empresa"), Arg::Integer}, {to::row("dispensario", "dispensarios", "dispensario_id"), Arg::Integer}, {to::nothing("Estatus"), Arg::String}},

         deUno, answer::rows,
         "Error en TdmBombas.ObtenerCatBombas "},
        activos("obtenerListBombasActivos", {{to::company("empresa"), Arg::Integer}, {to::row("dispensario", "dispensarios", "dispensario_id"), Arg::Integer}}, deUno, prefijo),
        todos("obtenerListBombasTodos", {{to::company("empresa"), Arg::Integer}, {to::row("dispensario", "dispensarios", "dispensario_id"), Arg::Integer}}, deUno, prefijo),
        activos("obtenerListBombasActivosSF", {{to::company("empresa"), Arg::Integer}}, deTodos, prefijo),
        todos("obtenerListBombasTodosSF", {{to::company("empresa"), Arg::Integer}}, deTodos, prefijo),
    }});
}

}  // namespace zf::catalogs
