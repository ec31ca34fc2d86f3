// TdmControlVolumetrico: the litres and amounts of the three fuels per branch and day.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::station {

using catalogs::Arg;
namespace answer = catalogs::answer;

namespace {

// Only the query that splices in the user's branch filter is written as a method; the three fixed
// statements are declared in publishControlVolumetrico.
class TdmControlVolumetrico final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset ObtenerControlVolumetrico(int empresa, int sucursal, int usuario, const std::string& aplicacion,
                                      const DateTime& fecha_ini, const DateTime& fecha_fin) {
        return guarded("Error en TdmControlVolumetrico.ObtenerControlVolumetrico ", [&] {
            // Comes first, so that if it throws no statement is run.
            visibleUser(usuario);
            // The filter is text joined into the statement, and its numbers 1 to 4 name the
            // positions of the bound arguments: moving empresa or sucursal means changing them
            // too. Both dates are included and lose their time of day, so the same day twice
            // returns that day. A row whose branch is missing stays, with an empty sucursal.
            return dataset(R"(
                select cv.*, s.nombre as sucursal
                  from control_volumetrico cv
                  left join sucursales s on s.sucursal_id = cv.sucursal_id
                 where cv.empresa_id = $1 and cv.fecha between $5::date and $6::date and )" +
                               security::userBranchFilter(
                                   "cv.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 4}) +
                               " order by cv.fecha, s.nombre",
                           empresa, sucursal, usuario, aplicacion, fecha_ini.date(), fecha_fin.date());
        });
    }
};

}  // namespace

void publishControlVolumetrico(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspControlVolumetrico",
        "select * from control_volumetrico where control_volumetrico_id = :control_volumetrico_id",
        "control_volumetrico");
    // The row is found by its id alone, so to::row ties the parameter to that table and column;
    // the select has no company or branch condition.
    dsp->key({"control_volumetrico_id"}).params({to::row("control_volumetrico_id", "control_volumetrico", "control_volumetrico_id")});
    auto b = r.module<TdmControlVolumetrico>("TdmControlVolumetrico");
    b.closeSessionOnCreate().provider(dsp);
    // In each statement $1, $2 and $3 follow the order of the declared arguments. In
    // ObtenerVigenciasPrecios the branch, status and dates are tested in the join, not in the
    // where clause, so a product without a price in force still appears, with precio 0; one with
    // two overlapping periods appears twice.
    catalogs::declare(b, {
        {"ExisteRegistro", {{to::company("empresa"), Arg::Integer}, {to::branch("sucursal"), Arg::Integer}, {"fecha", Arg::DateTime}},
         "select 1 from control_volumetrico where empresa_id = $1 and sucursal_id = $2 and fecha = $3::date limit 1",
         answer::found, "Error en TdmControlVolumetrico.ExisteRegistro "},
        // A missing litre or amount leaves its total empty.
        {"ObtenerImpuestoVolumetrico",
         {{to::company("empresa"), Arg::Integer}, {to::branch("sucursal"), Arg::Integer}, {"fecha", Arg::DateTime}},
         R"(
            select lts_magna, imp_magna, lts_premium, imp_premium, lts_diesel, imp_diesel,
                   lts_magna + lts_premium + lts_diesel as lts_total,
                   imp_magna + imp_premium + imp_diesel as imp_total
              from control_volumetrico
             where empresa_id = $1 and sucursal_id = $2 and fecha = $3::date and estatus = 'CAP'
             order by control_volumetrico_id)",
         answer::rows, "Error en TdmControlVolumetrico.ObtenerImpuestoVolumetrico "},
        {"ObtenerVigenciasPrecios", {{to::company("empresa"), Arg::Integer}, {to::branch("sucursal"), Arg::Integer}, {"fecha", Arg::DateTime}},
         R"(
            select p.descripcion, p.producto_id, coalesce(v.precio, 0) as precio
              from productos p
              left join productos_vigencia_precios v
                on v.producto_id = p.producto_id and v.sucursal_id = $2 and v.estatus = 'AC'
               and $3::date between v.fecha_inicial and v.fecha_final
             where p.empresa_id = $1
             order by p.producto_id)",
         answer::rows, "Error en TdmControlVolumetrico.ObtenerVigenciasPrecios "},
    });
    // One entry for each parameter, in the order of the C++ signature.
    b.method("ObtenerControlVolumetrico", &TdmControlVolumetrico::ObtenerControlVolumetrico,
             {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("aplicacion"), "fecha_ini", "fecha_fin"});
}

}  // namespace zf::station
