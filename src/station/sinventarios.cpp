// TdmSInventarios: the daily tank readings of a branch, one per product and day.
#include "core/generalutils.h"
#include "rpc/module.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::station {

namespace {

// The active products with a tank at the branch that have no reading on the day.
const char* kFaltantes = R"(
    select p.descripcion
      from productos p
     where p.empresa_id = $1 and p.estatus = 'AC'
       and exists (select 1 from sucursales_capacidades c
                    where c.empresa_id = $1 and c.sucursal_id = $2 and c.producto_id = p.producto_id)
       and not exists (select 1 from inventarios i
                        where i.empresa_id = $1 and i.sucursal_id = $2 and i.producto_id = p.producto_id
                          and i.fecha = $3)
     order by p.producto_id)";

}  // namespace

// Readings are addressed here by product, branch, company and day, not by inventario_id. The
// methods that take a DateTime reduce it to its date before comparing it with fecha, so the time
// of day never matters. asegurarCapturasDiarias keeps a branch's days consecutive and uses
// completo to check the day at the edge of the range; permitirBorrar gives the latest day held for
// one product.
class TdmSInventarios final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Looks for the lowest inventario_id of the product on that day. No row gives an empty
    // optional, which value_or turns into 0 and so into false.
    bool existeInventario(const DateTime& fecha, int sucursal_id, int producto_id, int empresa_id) {
        return guarded("TdmSInventarios.existeInventario ", [&] {
            auto id = db().value<std::optional<int32_t>>(R"(
                select inventario_id from inventarios
                 where producto_id = $1 and empresa_id = $2 and fecha = $3 and sucursal_id = $4
                 order by inventario_id limit 1)", producto_id, empresa_id, fecha.date(), sucursal_id);
            return id.value_or(0) != 0;
        });
    }

    // Draws the id from the table's sequence. A value drawn is not given back when the caller
    // stores no row, so ids may have gaps.
    int NextIdInventario() {
        return guarded("TdmSInventarios.NextIdInventario ", [&] {
            return int(db::nextSequence(db(), "inventarios_inventario_id_seq"));
        });
    }

    // Answers "OK" or a message for the user; a refused day is not an exception. The range is that
    // of the whole branch, not of one product. With readings from 3 to 10 March, 10 and 3 pass at
    // once, 11 passes if 10 is complete, 2 passes if 3 is complete, and 5 or 12 gets the range
    // message.
    std::string asegurarCapturasDiarias(const DateTime& fecha, int sucursal_id, int empresa_id) {
        return guarded("Error en TdmSInventarios.asegurarCapturasDiarias ", [&]() -> std::string {
            const Date dia = fecha.date();
            db::Result r = db().query(R"(
                select min(fecha), max(fecha) from inventarios where empresa_id = $1 and sucursal_id = $2)",
                                      empresa_id, sucursal_id);
            // min and max over no rows still return one row, holding nulls. A branch without
            // readings may therefore start on any day.
            if (r.isNull(0, 1)) return "OK";
            const Date menor = r.get<Date>(0, 0), mayor = r.get<Date>(0, 1);
            // The day at the edge is accepted without a check because its other products may still
            // be waiting to be entered.
            if (dia == mayor) return "OK";
            // The day checked is the one being left behind, not the new one: 11 March is refused
            // while 10 March lacks a product.
            if (dia == sumaDias(mayor, 1)) return completo(mayor, sucursal_id, empresa_id);
            if (dia == menor) return "OK";
            // The same rule backwards: the range may grow into the past by one day once its first
            // day is complete.
            if (dia == sumaDias(menor, -1)) return completo(menor, sucursal_id, empresa_id);
            // Days strictly inside the range end here too, as do days more than one step outside
            // it.
            return "La fecha que esta intentando ingresar no corresponde al consecutivo de captura. Las siguientes "
                   "fechas corresponden al rango actualmente capturado:\r\nFecha menor: " +
                   fechaCorta(menor) + "\r\nFecha mayor: " + fechaCorta(mayor) + "\r\n";
        });
    }

    // Overwrites the quantity and percentage on the rows that match the four key values. The key
    // itself cannot be changed here, and the number of rows matched is not looked at.
    void editarInventario(int producto_id, int sucursal_id, int empresa_id, const DateTime& fecha,
                          const Currency& cantidad, const Currency& porcentaje, int usuario_id) {
        logged("TdmSInventarios.editarInventario", usuario_id, "Error en TdmSInventarios.editarInventario ", [&] {
            db().exec(R"(
                update inventarios set cantidad = $5, porcentaje = $6
                 where producto_id = $1 and sucursal_id = $2 and empresa_id = $3 and fecha = $4)",
                      producto_id, sucursal_id, empresa_id, fecha.date(), cantidad, porcentaje);
        });
    }

    // Removes one product's reading and leaves the day's other products in place. If that product
    // is active and has a tank at the branch, completo will name it as missing for that day.
    void borrarInventario(int producto_id, int sucursal_id, int empresa_id, const DateTime& fecha, int usuario_id) {
        logged("TdmSInventarios.borrarInventario", usuario_id, "Error en TdmSInventarios.borrarInventario ", [&] {
            db().exec(R"(
                delete from inventarios
                 where producto_id = $1 and sucursal_id = $2 and empresa_id = $3 and fecha = $4)",
                      producto_id, sucursal_id, empresa_id, fecha.date());
        });
    }

    Dataset obtenerInventarios(int sucursal_id, int empresa_id, int usuario_id, const DateTime& fecha_inicial,
                               const DateTime& fecha_final, const std::string& aplicacionId) {
        return guarded("Error en TdmSInventarios.obtenerInventarios ", [&] {
            if (sucursal_id == 0) visibleUser(usuario_id);
            // The branch filter is built as text around parameters $1 to $4, so the arguments
            // below must keep this order, with the dates as $5 and $6. Both dates are included.
            // The left joins keep a reading in the list even when its product, branch or company
            // row is not found.
            return dataset(R"(
                select i.*, p.clave as clave_producto, p.descripcion as descripcion_producto,
                       s.clave as clave_sucursal, s.nombre as nombre_sucursal,
                       e.clave as clave_empresa, e.nombre_comercial as nombre_empresa
                  from inventarios i
                  left join productos p on p.producto_id = i.producto_id
                  left join sucursales s on s.sucursal_id = i.sucursal_id
                  left join empresas e on e.empresa_id = i.empresa_id
                 where i.empresa_id = $2 and i.fecha between $5 and $6
                   and )" + security::userBranchFilter("i.sucursal_id", {.sucursal = 1, .empresa = 2, .usuario = 3,
                                                                          .aplicacion = 4}) + R"(
                 order by i.sucursal_id, i.fecha, i.inventario_id)",
                           sucursal_id, empresa_id, usuario_id, aplicacionId, fecha_inicial.date(), fecha_final.date());
        });
    }

    // Finds the last day with a reading of this product at the branch. Without readings max is
    // null and the answer is a default DateTime, which the caller has to tell apart from a real
    // day.
    DateTime permitirBorrar(int sucursal_id, int empresa_id, int producto_id) {
        return guarded("TdmSInventarios.permitirBorrar ", [&] {
            auto f = db().value<std::optional<Date>>(R"(
                select max(fecha) from inventarios
                 where sucursal_id = $1 and empresa_id = $2 and producto_id = $3)", sucursal_id, empresa_id,
                                                          producto_id);
            return f ? DateTime::fromDate(*f) : DateTime{};
        });
    }

private:
    // "OK" when every product that must be read was read on the day, else the list of those missing.
    std::string completo(const Date& dia, int sucursal_id, int empresa_id) {
        // kFaltantes takes the company as $1 and the branch as $2, the reverse of this method's
        // own parameter order.
        db::Result r = db().query(kFaltantes, empresa_id, sucursal_id, dia);
        if (r.rowCount() == 0) return "OK";
        std::string texto =
            "Los siguientes productos no han sido capturados en el inventario del día " + fechaCorta(dia) + ": \r\n";
        for (size_t i = 0; i < r.rowCount(); ++i) texto += " -" + r.cell(i, 0).asString() + "\r\n";
        return texto;
    }
};

// The names listed for a method follow the order of its C++ parameters, so a changed signature
// needs the same change here.
void publishSInventarios(rpc::Registry& r) {
    // The provider reads a single reading by its inventario_id, unlike the module's methods, which
    // go by product, branch and day.
    auto dsp = rpc::Provider::make("dspInventarios", "SELECT * FROM inventarios WHERE inventario_id = :inventario_id",
                                   "inventarios");
    dsp->key({"inventario_id"}).params({to::row("inventario_id", "inventarios", "inventario_id")});
    r.module<TdmSInventarios>("TdmSInventarios")
        .closeSessionOnCreate()
        .provider(dsp)
        .method("existeInventario", &TdmSInventarios::existeInventario,
                {"fecha", to::branch("sucursal_id"), to::nothing("producto_id"), to::company("empresa_id")})
        .method("NextIdInventario", &TdmSInventarios::NextIdInventario)
        .method("asegurarCapturasDiarias", &TdmSInventarios::asegurarCapturasDiarias,
                {"fecha", to::branch("sucursal_id"), to::company("empresa_id")})
        .method("editarInventario", &TdmSInventarios::editarInventario,
                {to::nothing("producto_id"), to::branch("sucursal_id"), to::company("empresa_id"), "fecha", "cantidad", "porcentaje", to::user("usuario_id")})
        .method("borrarInventario", &TdmSInventarios::borrarInventario,
                {to::nothing("producto_id"), to::branch("sucursal_id"), to::company("empresa_id"), "fecha", to::user("usuario_id")})
        .method("obtenerInventarios", &TdmSInventarios::obtenerInventarios,
                {to::branch("sucursal_id"), to::company("empresa_id"), to::user("usuario_id"), "fecha_inicial", "fecha_final", to::nothing("aplicacionId")})
        .method("permitirBorrar", &TdmSInventarios::permitirBorrar, {to::branch("sucursal_id"), to::company("empresa_id"), to::nothing("producto_id")});
}

}  // namespace zf::station
