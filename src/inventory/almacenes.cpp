// TdmAlmacenes: warehouses, each of one branch.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

using catalogs::Arg;
namespace answer = catalogs::answer;

// The list is a hand-written method because it depends on the caller, being narrowed by branch,
// user and application. The key lookup and the two yes-or-no checks are plain statements declared
// in publishAlmacenes.
class TdmAlmacenes final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Retired warehouses come too.
    Dataset obtenerAlmacenes(int empresa, int sucursal, int usuario, const std::string& aplicacion) {
        return guarded("Error en TdmAlmacenes.obtenerAlmacenes. ", [&] {
            visibleUser(usuario);
            // The filter receives placeholder numbers, not values: empresa is $1, sucursal $2,
            // usuario $3 and aplicacion $4. The arguments after the statement must keep that
            // order. The left join keeps a warehouse whose branch row is missing, with a null
            // nombre.
            return dataset(R"(
                select a.*, s.nombre
                  from inventarios.inv_almacenes a
                  left join sucursales s on s.sucursal_id = a.sucursal_id
                 where a.empresa_id = $1 and )" +
                               security::userBranchFilter(
                                   "a.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 4}) +
                               " order by a.clave",
                           empresa, sucursal, usuario, aplicacion);
        });
    }
};

// Each parameter states what it names (a company, a branch, a user, a row or nothing), because
// start-up stops when publicationErrors finds one that does not.
void publishAlmacenes(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspAlmacenes", "select * from inventarios.inv_almacenes where almacen_id = :almacen_id",
        "inventarios.inv_almacenes");
    dsp->key({"almacen_id"}).keyOnly();
    dsp->params({to::row("almacen_id", "inventarios.inv_almacenes", "almacen_id")});
    auto b = r.module<TdmAlmacenes>("TdmAlmacenes");
    b.provider(dsp);
    catalogs::declare(b, {
        {"ExisteClaveAlmacen", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("clave"), Arg::String}},
         "select 1 from inventarios.inv_almacenes where empresa_id = $1 and clave = $2 limit 1",
         answer::found, "Error en TdmAlmacenes.ExisteClaveAlmacen. "},
    });
    // The descriptors follow the C++ parameters by position, so reordering the method's signature
    // means reordering this list too.
    b.method("obtenerAlmacenes", &TdmAlmacenes::obtenerAlmacenes, {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("aplicacion")});
    // Retired centres do not count.
    catalogs::declare(b, {
        {"TieneCentrosConsumo", {{to::company("empresaId"), Arg::Integer}, {to::row("almacenId", "inventarios.inv_almacenes", "almacen_id"), Arg::Integer}}, R"(
            select count(centro_consumo_id) from inventarios.inv_centros_consumo
             where empresa_id = $1 and almacen_id = $2 and estatus = 'AC')",
         answer::countAboveZero, "Error en TdmAlmacenes.TieneCentrosConsumo. "},
    });
}

}  // namespace zf::inventory
