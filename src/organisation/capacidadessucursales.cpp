// TdmCapacidadesSucursales: the tank capacities of each branch and product.
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::organisation {

// Read access to sucursales_capacidades: a yes-or-no test for one branch and product, and a
// listing with the names joined in. Both run inside guarded with a prefix naming the method, which
// has to follow when a method is renamed.
class TdmCapacidadesSucursales final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Both ids must match a row. An id of 0 is compared like another value here, whereas
    // ObtenerCapacidadesSucursales takes it as "no filter".
    bool ExisteCapacidadProducto(int sucursalId, int productoId) {
        return guarded("Error en TdmCapacidadesSucursales.ExisteCapacidadProducto ", [&] {
            return db().value<bool>(R"(
                select exists (select 1 from sucursales_capacidades where sucursal_id = $1 and producto_id = $2))",
                                    sucursalId, productoId);
        });
    }

    // Ids of 0 select everything; with a user, the companies and branches linked to it. The superuser
    // key is not consulted here: user 0 is the unrestricted case, answered as every company the session
    // reaches; another user than the session's is the superuser's to ask for.
    Dataset ObtenerCapacidadesSucursales(int empresaId, int sucursalId, int usuarioId, const std::string& aplicacionId) {
        return guarded("Error en TdmCapacidadesSucursales.ObtenerCapacidadesSucursales ", [&] {
            // The result of visibleUser is ignored, so a refusal has to arrive as an exception,
            // before the query runs.
            if (usuarioId != 0) visibleUser(usuarioId);
            // Each case stops at its first true branch, so an explicit id replaces the user's list
            // for that column only. With company 5, branch 0 and user 7, the rows are those of
            // company 5 in the branches linked to user 7 for the application. The left joins keep
            // a capacity whose branch or company row is absent, with a null name; the inner join
            // and 'AC' drop products that are absent or in another status.
            return dataset(R"(
                select sc.*, s.nombre as sucursal_nombre, p.descripcion as producto_descripcion,
                       e.nombre_comercial as empresa_nombre
                  from sucursales_capacidades sc
                  left join sucursales s on s.sucursal_id = sc.sucursal_id
                  join productos p on p.producto_id = sc.producto_id
                  left join empresas e on e.empresa_id = sc.empresa_id
                 where p.estatus = 'AC'
                   and case when $1 <> 0 then sc.empresa_id = $1
                            when $3 = 0 then true
                            else sc.empresa_id in (select ue.empresa_id from usuarios_empresas ue
                                                    where ue.usuario_id = $3 and ue.aplicacion_id = $4) end
                   and case when $2 <> 0 then sc.sucursal_id = $2
                            when $3 = 0 then true
                            else sc.sucursal_id in (select us.sucursal_id from usuarios_sucursales us
                                                     where us.usuario_id = $3 and us.aplicacion_id = $4) end
                 order by sc.empresa_id, sc.sucursal_id)",
                           empresaId, sucursalId, usuarioId, aplicacionId);
        });
    }
};

void publishCapacidadesSucursales(rpc::Registry& r) {
    auto capacidades = rpc::Provider::make(
        "dspCapacidadesSucursales",
        "SELECT * FROM sucursales_capacidades WHERE sucursal_id = :sucursal_id AND producto_id = :producto_id",
        "sucursales_capacidades");
    // The same pair filters the select above, so the provider addresses one branch and product at
    // a time.
    capacidades->key({"sucursal_id", "producto_id"});
    capacidades->params({to::branch("sucursal_id"), to::nothing("producto_id")});
    // The lists in braces follow the order of the C++ parameters, so a change of signature needs
    // the same change here. everyCompany() goes with the listing, where company 0 and user 0 ask
    // for more than one company.
    r.module<TdmCapacidadesSucursales>("TdmCapacidadesSucursales")
        .method("ExisteCapacidadProducto", &TdmCapacidadesSucursales::ExisteCapacidadProducto,
                {to::branch("sucursalId"), to::nothing("productoId")})
        .method("ObtenerCapacidadesSucursales", &TdmCapacidadesSucursales::ObtenerCapacidadesSucursales,
                {to::company("empresaId"), to::branch("sucursalId"), to::user("usuarioId"),
                 to::nothing("aplicacionId")}).everyCompany()
        .provider(capacidades);
}

}  // namespace zf::organisation
