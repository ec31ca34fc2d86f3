// TdmSOtrosProductos: the company's other (non-fuel) products.
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

class TdmSOtrosProductos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The unit is joined by its id alone.
    Dataset obtenerOtrosProductos(int empresa_id) {
        return guarded("TdmSOtrosProductos.obtenerOtrosProductos ", [&] {
            return dataset(R"(
                select o.*, u.descripcion as unidad_medida
                  from productos_otros o left join unidades_medida u on u.unidad_medida_id = o.unidad_medida_id
                 where o.empresa_id = $1
                 order by o.otro_producto_id)",
                           empresa_id);
        });
    }

    // Columns travel by name: the unit's clave is clave_1 beside the product's clave.
    Dataset obtenerOtroProductoDetalle(int empresa_id, int otro_producto_id) {
        return guarded("TdmSOtrosProductos.obtenerOtroProductoDetalle ", [&] {
            return dataset(R"(
                select o.otro_producto_id, o.clave, o.descripcion as descripcion_op, u.unidad_medida_id,
                       u.clave as clave_1, u.descripcion, u.abreviatura
                  from productos_otros o left join unidades_medida u on u.unidad_medida_id = o.unidad_medida_id
                 where o.empresa_id = $1 and o.otro_producto_id = $2)",
                           empresa_id, otro_producto_id);
        });
    }
};

void publishSOtrosProductos(rpc::Registry& r) {
    auto otros = rpc::Provider::make(
        "dspOtrosProductos", "select * from productos_otros where otro_producto_id = :otro_producto_id",
        "productos_otros");
    otros->key({"otro_producto_id"});
    r.module<TdmSOtrosProductos>("TdmSOtrosProductos")
        .closeSessionOnCreate()
        .method("obtenerOtrosProductos", &TdmSOtrosProductos::obtenerOtrosProductos)
        .method("obtenerOtroProductoDetalle", &TdmSOtrosProductos::obtenerOtroProductoDetalle)
        .provider(otros);
}

}  // namespace zf::catalogs
