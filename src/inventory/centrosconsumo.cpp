// TdmCentrosConsumo: consumption centres, each of one branch and served by one of its warehouses.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

using catalogs::Arg;
namespace answer = catalogs::answer;

// Holds the one query published here under a method name; the single-row editing and the key check
// are wired up in publishCentrosConsumo without a method of this class.
class TdmCentrosConsumo final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Retired centres come too.
    Dataset obtenerCentrosConsumo(int empresa, int sucursal, int usuario, const std::string& aplicacion) {
        // visibleUser comes before the query, so if it raises, no centre is read.
        return guarded("Error en TdmCentrosConsumo.obtenerCentrosConsumo. ", [&] {
            visibleUser(usuario);
            // The left joins keep a centre whose branch or warehouse row is missing, with null
            // names. The numbers given to userBranchFilter are placeholder positions in the
            // argument list below: sucursal = 2 stands for $2, the second argument. Reordering the
            // arguments means changing them too.
            return dataset(R"(
                select c.*, s.nombre, a.descripcion as descripcion_almacen
                  from inventarios.inv_centros_consumo c
                  left join sucursales s on s.sucursal_id = c.sucursal_id
                  left join inventarios.inv_almacenes a
                         on a.empresa_id = c.empresa_id and a.sucursal_id = c.sucursal_id and a.almacen_id = c.almacen_id
                 where c.empresa_id = $1 and )" +
                               security::userBranchFilter(
                                   "c.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 4}) +
                               " order by c.departamento, c.area, c.centro_costos",
                           empresa, sucursal, usuario, aplicacion);
        });
    }
};

// Each method's descriptors must follow the order of its parameters.
void publishCentrosConsumo(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspCentrosConsumo", "select * from inventarios.inv_centros_consumo where centro_consumo_id = :centro_consumo_id",
        "inventarios.inv_centros_consumo");
    dsp->key({"centro_consumo_id"}).keyOnly();
    dsp->params({to::row("centro_consumo_id", "inventarios.inv_centros_consumo", "centro_consumo_id")});
    auto b = r.module<TdmCentrosConsumo>("TdmCentrosConsumo");
    b.provider(dsp);
    // Here empresa_id binds to $1 and clave to $2. The test spans the whole company, whatever the
    // branch, and stops at the first match because only existence matters.
    catalogs::declare(b, {
        {"ExisteClaveCentroConsumo", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("clave"), Arg::String}},
         "select 1 from inventarios.inv_centros_consumo where empresa_id = $1 and clave = $2 limit 1",
         answer::found, "Error en TdmCentrosConsumo.ExisteClaveCentroConsumo. "},
    });
    b.method("obtenerCentrosConsumo", &TdmCentrosConsumo::obtenerCentrosConsumo,
             {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("aplicacion")});
}

}  // namespace zf::inventory
