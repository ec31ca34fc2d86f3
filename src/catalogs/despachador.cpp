// TdmDespachador: the company's dispatchers and the barcodes that identify them.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

void publishDespachador(rpc::Registry& r) {
    auto despachador = rpc::Provider::make(
        "dspDespachador", "select * from despachadores where despachador_id = :despachador_id", "despachadores");
    despachador->params({to::row("despachador_id", "despachadores", "despachador_id")});
    // The reference ties empresa_id to the key of empresas, and "La empresa" is the wording that
    // goes with it.
    despachador->key({"despachador_id"}).references("empresa_id", "empresas", "empresa_id", "La empresa");
    // The branch is tested in the join and not in the where, so a dispatcher with no equivalence
    // there is still listed, with a null sistema_operacion_id; sucursal_id just echoes the
    // argument. In SQL a null operand makes the whole concatenation null, so only the second
    // surname is coalesced: "Ana", "Ruiz" and null give "Ana Ruiz" plus two blanks.
    // existeCodigoBarras searches the company's dispatchers and also the users linked to it, so a
    // code held by either counts as existing. nextId uses up a sequence value on each call, so ids
    // that are never saved leave gaps.
    publish(r, {"TdmDespachador", Creation::CloseSession, {despachador}, {
        // The name is null without a name or first surname; a null second surname leaves its blank.
        {"obtenerDespachadores", {{to::company("empresa"), Arg::Integer}, {to::branch("sucursal"), Arg::Integer}}, R"(
            select d.*,
                   (d.nombre || ' ' || d.apellido_paterno || ' ' || coalesce(d.apellido_materno, ' '))::varchar(120)
                       as composite_name,
                   e.sistema_operacion_id, $2::integer as sucursal_id
              from despachadores d
              left join so_equivalencias e
                on e.empresa_id = d.empresa_id and e.sucursal_id = $2 and e.zentrafil_id = d.despachador_id
               and e.tabla = 'DESPACHADORES'
             where d.empresa_id = $1
             order by d.despachador_id)", answer::rows, "Error en TdmDespachador.obtenerDespachadores "},
        {"existeCodigoBarras", {{to::company("empresa"), Arg::Integer}, {to::nothing("codigo_barras"), Arg::String}}, R"(
            select 1
             where exists (select 1 from despachadores where empresa_id = $1 and codigo_barras = $2)
                or exists (select 1 from usuarios u join usuarios_empresas ue on ue.usuario_id = u.usuario_id
                            where ue.empresa_id = $1 and u.codigo_barras = $2))", answer::found,
         "Error en TdmDespachador.existeCodigoBarras. "},
        {"nextId", {}, "select nextval('despachadores_despachador_id_seq')", answer::integer(0),
         "Error en TdmDespachador.nextId. "},
        {"obtenerDespachador", {{to::row("despachador_id", "despachadores", "despachador_id"), Arg::Integer}},
         "select * from despachadores where despachador_id = $1", answer::rows,
         "Error en TdmDespachador.obtenerDespachador "},
    }});
}

}  // namespace zf::catalogs
