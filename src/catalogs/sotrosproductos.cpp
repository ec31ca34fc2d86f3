// TdmSOtrosProductos: the company's other (non-fuel) products; the unit is joined by its id alone.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// The module has no class of its own: its two methods are entries of SQL text handed to publish
// together with the provider. Placeholders follow the order of each argument list, so in
// obtenerOtroProductoDetalle the company is $1 and the product $2.
void publishSOtrosProductos(rpc::Registry& r) {
    auto otros = rpc::Provider::make(
        "dspOtrosProductos", "select * from productos_otros where otro_producto_id = :otro_producto_id",
        "productos_otros");
    // The name has to equal the :otro_producto_id placeholder of the select above.
    otros->params({to::row("otro_producto_id", "productos_otros", "otro_producto_id")});
    otros->key({"otro_producto_id"});
    // Both selects use a left join, so a product without a unit is still answered, with null unit
    // columns. An id of another company gives no detail row.
    publish(r, {"TdmSOtrosProductos", Creation::CloseSession, {otros}, {
        {"obtenerOtrosProductos", {{to::company("empresa_id"), Arg::Integer}}, R"(
            select o.*, u.descripcion as unidad_medida
              from productos_otros o left join unidades_medida u on u.unidad_medida_id = o.unidad_medida_id
             where o.empresa_id = $1
             order by o.otro_producto_id)", answer::rows, "TdmSOtrosProductos.obtenerOtrosProductos "},
        // Columns travel by name: the unit's clave is clave_1 beside the product's clave.
        {"obtenerOtroProductoDetalle", {{to::company("empresa_id"), Arg::Integer}, {to::row("otro_producto_id", "productos_otros", "otro_producto_id"), Arg::Integer}}, R"(
            select o.otro_producto_id, o.clave, o.descripcion as descripcion_op, u.unidad_medida_id,
                   u.clave as clave_1, u.descripcion, u.abreviatura
              from productos_otros o left join unidades_medida u on u.unidad_medida_id = o.unidad_medida_id
             where o.empresa_id = $1 and o.otro_producto_id = $2)", answer::rows,
         "TdmSOtrosProductos.obtenerOtroProductoDetalle "},
    }});
}

}  // namespace zf::catalogs
