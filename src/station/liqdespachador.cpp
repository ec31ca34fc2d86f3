// TdmLiqDespachador: dispatcher settlements: the header and log, the sales closing and the IEPS quota, the
// helpers the module's files share and the publish list; each group of methods in
// liqdespachador_<concern>.cpp.
#include "station/liqdespachador.h"

#include "catalogs/catalogform.h"
#include "organisation/bitacora.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::station {

using catalogs::Arg;
namespace answer = catalogs::answer;

// Reads and logs the header of a dispatcher settlement, answers a few lookups (payment concept,
// tax rate, sales closing, quota) and registers the module's remote interface. The small helpers
// come first; cabecera and registrarBitacora bracket a status change, one locking the row and
// giving the old status, the other logging the move. The SQL builders in the unnamed namespace
// feed the sales summary providers. publishLiqDespachador creates the module builder and hands it
// to declaraConsultas midway, so both add to one module. The methods share the connection behind
// db(), and with it any open transaction.
std::string expresion(Tipo t, size_t n) {
    // PostgreSQL numbers its parameters from 1, so n is one-based: the first value bound is n = 1
    // and gives "$1".
    std::string p = "$" + std::to_string(n);
    // The cast gives the parameter a type even when a null is bound, and coalesce turns that null
    // into the type's neutral value. Entero with n = 2 gives "coalesce($2::integer, 0)", so a null
    // second parameter is stored or compared as 0.
    switch (t) {
        case Tipo::Entero: return "coalesce(" + p + "::integer, 0)";
        case Tipo::Numero: return "coalesce(" + p + "::numeric, 0)";
        case Tipo::Texto: return "coalesce(" + p + "::text, '')";
        // Dates and timestamps have no neutral value to stand for a missing one, so a null stays
        // null here and in Momento. A comparison built on this expression must allow for it, as
        // null equals nothing in SQL.
        case Tipo::Fecha: return p + "::date";
        case Tipo::Momento: return p + "::timestamp";
        case Tipo::Logico: return "coalesce(" + p + "::boolean, false)";
    }
    // Reached for a Tipo outside the cases above: the bare placeholder goes out with no cast, and
    // a null stays null.
    return p;
}

// Reads one integer cell by row index and column name. A null gives 0, so a caller cannot tell a
// missing value from a stored 0; where that matters, look at the cell itself.
int entero(const DataSource& ds, size_t i, const char* col) {
    Value v = ds.cell(i, col);
    return v.isNull() ? 0 : v.asInt();
}

// Gives the company, branch and status as they stand once the row is locked. PostgreSQL frees a
// row lock when its transaction ends, so the caller needs a transaction open before this call and
// must keep it open until the new status is written; otherwise two operations could both act on
// the same old status.
TdmLiqDespachador::Cabecera TdmLiqDespachador::cabecera(int liquidacion) {
    // The header row stays locked to the end of the transaction: status operations on one settlement
    // run one after the other.
    db::Result r = db().query(R"(
        select empresa_id, sucursal_id, estatus from liquidaciones where liquidacion_id = $1 for update)",
                              liquidacion);
    // An unknown id stops the operation here, before anything is changed, and spares the reads
    // below from asking for row 0 of an empty result.
    if (r.rowCount() == 0) throw Error("No existe la liquidación " + std::to_string(liquidacion) + ".");
    // The values fill Cabecera by position: company, branch, status. The select list, these three
    // reads and the order of the struct's fields have to change together; the two integers would
    // swap without a compile error.
    return {r.get<int32_t>(0, 0), r.get<int32_t>(0, 1), r.get<std::string>(0, 2)};
}

// Logs a status change under module "LIQ". The new status comes before the old one in the
// parameters, and as both are strings, a swap compiles: a move from CAP to APL is passed as nuevo
// "APL", anterior "CAP". The entry is written through db(), the connection the module's other
// statements use.
void TdmLiqDespachador::registrarBitacora(int liquidacion, int empresa, int sucursal, int usuario,
                                          const std::string& nuevo, const std::string& anterior) {
    try {
        organisation::registraBitacora(db(), {.empresa = empresa,
                                              .usuario = usuario,
                                              .documento = liquidacion,
                                              .sucursal = sucursal,
                                              .modulo = "LIQ",
                                              .estatusAnterior = anterior,
                                              .estatusActual = nuevo});
    } catch (const std::exception& e) {
        // The failure is passed on, not swallowed, so a status change whose log entry fails does
        // not go on as if it had been logged. The exception leaves as Error with the method's name
        // in front; its original type is lost, its text is kept.
        throw Error(std::string("TdmLiqDespachador.registrarBitacora. ") + e.what());
    }
}

// Looks up a company's payment concept by its key, counting those with status AC. If several share
// the key, the order by with limit 1 settles on the lowest id, so repeated calls agree: ids 12 and
// 7 both matching give 7.
ConceptoPago TdmLiqDespachador::ObtenerConceptosPagos(int empresa, int clave) {
    return guarded("Error en TdmLiqDespachador.ObtenerConceptosPagos ", [&] {
        db::Result r = db().query(R"(
            select pago_concepto_id, descripcion, condicion_pago
              from pagos_conceptos
             where empresa_id = $1 and clave = $2 and estatus = 'AC'
             order by pago_concepto_id
             limit 1)", empresa, clave);
        // No match is an answer and not an error: the caller gets a default-made ConceptoPago and
        // has to test for it before using its id.
        if (r.rowCount() == 0) return ConceptoPago{};
        return ConceptoPago{r.get<int32_t>(0, 0), r.get<std::string>(0, 1), r.get<std::string>(0, 2)};
    });
}

// Publishes the rate that tasaIVA() finds, as a plain number. Going through Value does the
// conversion to double, which holds most decimal fractions approximately, so round amounts worked
// out from it.
double TdmLiqDespachador::ObtenerIVA() {
    return guarded("Error en TdmLiqDespachador.ObtenerIVA. ", [&] {
        return Value(tasaIVA()).asDouble();
    });
}

// Opens a transaction unless one is already open. Calls are not counted: after two calls to this
// method a single CommitTransaccion ends the one transaction there is, and a second commit finds
// nothing to do. A method that calls this inside a caller's transaction must therefore leave the
// commit to that caller.
void TdmLiqDespachador::InitTransaccion() {
    if (!db().inTransaction()) db().begin();
}
// Without an open transaction this does nothing and reports nothing, so a quiet return is no proof
// that something was committed.
void TdmLiqDespachador::CommitTransaccion() {
    if (db().inTransaction()) db().commit();
}
// Also does nothing when no transaction is open, which lets an error path call it without knowing
// how far the work got. Work already committed is not undone.
void TdmLiqDespachador::RollbackTransaccion() {
    if (db().inTransaction()) db().rollback();
}


// Finds the date up to which the branch's sales are closed, from the row of cierres with module
// VTA. The date is handed back as a DateTime made from the date alone, so it carries no closing
// hour.
DateTime TdmLiqDespachador::ObtenerCierreVentas(int empresa, int sucursal) {
    return guarded("Error en TdmLiqDespachador.ObtenerCierreVentas. ", [&] {
        auto f = db().value<std::optional<Date>>(
            "select fecha from cierres where empresa_id = $1 and sucursal_id = $2 and modulo = 'VTA'", empresa, sucursal);
        // A branch without a closing date is an error and not an empty date, so a caller comparing
        // a sale's date with the result can count on having one.
        if (!f) throw Error("No se ha encontrado el cierre para el módulo de ventas.");
        return DateTime::fromDate(*f);
    });
}

// Only a period in force counts; of two covering the day, the later start wins.
double TdmLiqDespachador::ObtenerIEPS(int producto, int empresa, const DateTime& fecha) {
    // The time of day is dropped before the lookup: 08:00 and 23:00 on one day give the same
    // quota. The choice among periods is made in cuotaIEPS; this method passes the day on and
    // turns the result into a double.
    return guarded("Error en TdmLiqDespachador.ObtenerIEPS. ", [&] {
        return Value(cuotaIEPS(producto, empresa, fecha.date())).asDouble();
    });
}

namespace {

// What a settlement's rows sent back name: their settlement, and the branch, dispenser, shift, dispatcher
// (and a sale note's customer) they point at; each held to its stored row's company.
std::vector<rpc::Names::Ref> lineasLiquidacion(bool ventas = false) {
    // Each entry pairs a column of the incoming rows with the table and key column it points at.
    // The settlement's own id has to stay first, because lineasNuevas drops the first entry by
    // position.
    std::vector<rpc::Names::Ref> r = {{"liquidacion_id", "liquidaciones", "liquidacion_id"},
                                      {"sucursal_id", "sucursales", "sucursal_id"},
                                      {"dispensario_id", "dispensarios", "dispensario_id"},
                                      {"turno_id", "turnos", "turno_id"},
                                      {"despachador_id", "despachadores", "despachador_id"}};
    // Sale notes are the rows that name a customer, so the extra reference is asked for with
    // ventas = true. It goes at the end, which leaves the settlement's entry in first place.
    if (ventas) r.push_back({"cliente_id", "clientes", "cliente_id"});
    return r;
}
// Rows pushed as new: their own settlement id is not read.
std::vector<rpc::Names::Ref> lineasNuevas(bool ventas = false) {
    std::vector<rpc::Names::Ref> r = lineasLiquidacion(ventas);
    // Removes the liquidacion_id entry by position, not by name. With ventas = true six references
    // become five: branch, dispenser, shift, dispatcher and customer. Putting another entry first
    // in lineasLiquidacion would drop that one here and bring the settlement id back.
    r.erase(r.begin());
    return r;
}

// A dispatcher's name and surnames joined by blanks, missing parts as empty text.
std::string nombreDespachador(const std::string& a) {
    // The argument is a table alias spliced into the SQL as text, so pass a fixed alias and not
    // data. Each part needs its own coalesce, since joining a null with || makes the whole name
    // null. The blanks are kept for missing parts: 'ANA', null, 'RUIZ' gives two blanks between
    // the names.
    return "coalesce(" + a + ".nombre, '') || ' ' || coalesce(" + a + ".apellido_paterno, '') || ' ' || coalesce(" +
           a + ".apellido_materno, '')";
}

// The sales summary of one branch by dispatcher (and shift): fuel litres of the three fuels, their amount
// as litres times price per product and price, other products as stored; each part is summed first, so
// that equal lines all count.
std::string resumenVentas(bool porTurno) {
    // Without the shift the column is left out of the grouping altogether, and the totals of a
    // dispatcher's shifts fall together in the outer sum.
    std::string turno = porTurno ? ", turno_id" : "";
    // Both halves of the union below begin with this same list, which keeps their columns lined
    // up. periodo must stay in it, because the final sums tell the range from the day by it.
    std::string grupo = "empresa_id, sucursal_id, despachador_id" + turno + ", periodo";
    // Builds the join and where for one line table under alias a. A line is joined to period A if
    // its date lies in the range, both ends included, and to D if it equals fecha_dia; one that
    // meets both comes out twice, once per period. With a range from the 1st to the 10th and day
    // 10, 40 litres dated the 10th add 40 to each total, and 40 dated the 3rd add to A alone. The
    // status test is in parentheses so that a caller can append further "and" conditions.
    auto lineas = [&](const std::string& a) {
        return "join periodos pe on (pe.periodo = 'A' and " + a + ".fecha between cast(:fecha_inicial as timestamp)"
               " and cast(:fecha_final as timestamp)) or (pe.periodo = 'D' and " + a +
               ".fecha = cast(:fecha_dia as date))"
               " where " + a + ".empresa_id = cast(:empresa_id as integer) and " + a +
               ".sucursal_id = cast(:sucursal_id as integer) and (" + a + ".estatus = 'APL' or (cast(:previo as boolean)"
               " and " + a + ".estatus = 'CAP'))";
    };
    // Adds up one column of partes for one period. A sum whose filter lets no row through is null,
    // so the coalesce gives 0 for a dispatcher who sold in the range but not on the day.
    auto suma = [](const char* col, const char* periodo) {
        return std::string("coalesce(sum(x.") + col + ") filter (where x.periodo = '" + periodo + "'), 0)";
    };
    // Fuel is grouped by price before multiplying: 10 litres at 20 and 5 at 22 make 200 + 110 =
    // 310. The union must be "union all": without the shift column, two shifts with 100 litres
    // each yield equal rows, and a plain union would keep one. Its second half fills the fuel and
    // amount columns with zeros, by position. The left joins keep totals whose branch, dispatcher
    // or shift row is missing. The name stands in parentheses because :: binds tighter than ||.
    return R"(
        with periodos (periodo) as (values ('A'), ('D')),
        combustible as (
            select lp.empresa_id, lp.sucursal_id, lp.despachador_id, lp.turno_id, pe.periodo, p.descripcion, lp.precio,
                   sum(lp.litros_despachados) as litros
              from liquidaciones_productos lp
              join productos p on p.producto_id = lp.producto_id
              )" + lineas("lp") + R"( and p.descripcion in ('MAGNA', 'PREMIUM', 'DIESEL')
             group by lp.empresa_id, lp.sucursal_id, lp.despachador_id, lp.turno_id, pe.periodo, p.descripcion, lp.precio),
        otros as (
            select lo.empresa_id, lo.sucursal_id, lo.despachador_id, lo.turno_id, pe.periodo,
                   sum(lo.cantidad) as cantidad, sum(lo.importe) as importe
              from liquidaciones_otros_productos lo
              )" + lineas("lo") + R"(
             group by lo.empresa_id, lo.sucursal_id, lo.despachador_id, lo.turno_id, pe.periodo),
        partes as (
            select )" + grupo + R"(,
                   case when descripcion = 'MAGNA' then litros else 0 end as magna,
                   case when descripcion = 'PREMIUM' then litros else 0 end as premium,
                   case when descripcion = 'DIESEL' then litros else 0 end as diesel,
                   litros * precio as importe, 0 as cantidad_otros, 0 as importe_otros
              from combustible
            union all
            select )" + grupo + R"(, 0, 0, 0, 0, cantidad, importe from otros)
        select x.empresa_id, x.sucursal_id, s.nombre as sucursal, d.clave,
               ()" + nombreDespachador("d") + R"()::varchar(300) as despachador,)" +
           (porTurno ? " t.descripcion as turno," : "") + R"(
               )" + suma("magna", "A") + " as litros_magna_acumulado, " + suma("premium", "A") +
           " as litros_premium_acumulado, " + suma("diesel", "A") + " as litros_diesel_acumulado, " +
           suma("importe", "A") + " as importe_acumulado, " + suma("cantidad_otros", "A") +
           " as cantidad_otros_productos_acumulado, " + suma("importe_otros", "A") +
           " as importe_otros_productos_acumulado, " + suma("magna", "D") + " as litros_magna_dia, " +
           suma("premium", "D") + " as litros_premium_dia, " + suma("diesel", "D") + " as litros_diesel_dia, " +
           suma("importe", "D") + " as importe_dia, " + suma("cantidad_otros", "D") +
           " as cantidad_otros_productos_dia, " + suma("importe_otros", "D") + R"( as importe_otros_productos_dia,
               cast(:aplicacion_id as text) as aplicacion_id
          from partes x
          left join sucursales s on s.sucursal_id = x.sucursal_id
          left join despachadores d on d.despachador_id = x.despachador_id)" +
           (porTurno ? "\n          left join turnos t on t.turno_id = x.turno_id" : "") + R"(
         group by x.empresa_id, x.sucursal_id, s.nombre, x.despachador_id, d.clave, d.nombre, d.apellido_paterno,
                  d.apellido_materno)" + (porTurno ? ", x.turno_id, t.descripcion\n         order by x.turno_id, x.despachador_id"
                                                   : "\n         order by x.despachador_id");
}

// The detail providers only read.
std::shared_ptr<rpc::Provider> resumen(const char* name, bool porTurno) {
    // The provider's parameters are the placeholders of resumenVentas, so a new placeholder there
    // needs an entry in this list. A null previo acts like false: APL lines are counted and CAP
    // lines are not.
    auto p = rpc::Provider::make(name, resumenVentas(porTurno), "liquidaciones_productos");
    p->readOnly().params(
        {to::nothing("previo"), to::nothing("fecha_inicial"), to::nothing("fecha_final"), to::nothing("fecha_dia"),
         to::nothing("aplicacion_id"), to::branch("sucursal_id"), to::company("empresa_id")});
    return p;
}

}  // namespace

// Registers the queries, listings and reports on a builder that the caller has already opened; it
// is taken by reference so that the entries land in the caller's module.
void declaraConsultas(rpc::ModuleBuilder<TdmLiqDespachador>& b) {
    // Makes the query for one line table of a settlement. It uses $1, as the statements given to
    // catalogs::declare do; provider SQL uses named placeholders such as :liquidacion_id, so the
    // two kinds of text cannot be exchanged.
    auto lineas = [](const char* tabla) {
        return std::string("select * from ") + tabla + " where liquidacion_id = $1";
    };
    b.method("obtenerLiquidacionesDespachadoresGrid", &TdmLiqDespachador::obtenerLiquidacionesDespachadoresGrid,
             // The list is the branch's: the company beside it is not read, and a 0 there is no refusal.
             {to::user("usuarioId"), to::nothing("empresaID"), to::branch("sucursalId"), to::nothing("despachadorId"),
              to::nothing("dispensarioId"), to::nothing("turnoId"), "fechaInicial", "fechaFinal"})
        .method("obtenerLiquidacionesDespachadoresCierreTurno",
                &TdmLiqDespachador::obtenerLiquidacionesDespachadoresCierreTurno,
                {to::user("usuarioId"), to::company("empresaID"), to::branch("sucursalId"), "fechaInicial", "fechaFinal"});
    // Each entry's arguments fill $1, $2 and so on in the order listed. The listings use left
    // joins so that a line stays visible when its customer, product or concept is missing. In
    // ObtenerLiquidacionesVentasListado a tipo_captura of '1' takes the description from
    // productos, anything else, null included, from productos_otros; traspasado is true when
    // documentos_cxc holds a row with the same settlement and renglon. A deposit counts as
    // transferred if both traspasable and traspasado are true, a null counting as false.
    catalogs::declare(b, {
        {"ObtenerLiquidacion", {{to::row("liqId", "liquidaciones", "liquidacion_id"), Arg::Integer}},
         "select * from liquidaciones where liquidacion_id = $1", answer::rows,
         "TdmLiqDespachador.ObtenerLiquidacion "},
        {"ObtenerLiquidacionVentas", {{to::row("liqId", "liquidaciones", "liquidacion_id"), Arg::Integer}}, lineas("liquidaciones_ventas"), answer::rows,
         "TdmLiqDespachador.ObtenerLiquidacionVentas "},
        {"ObtenerLiquidacionPagos", {{to::row("liqId", "liquidaciones", "liquidacion_id"), Arg::Integer}}, lineas("liquidaciones_pagos"), answer::rows,
         "TdmLiqDespachador.ObtenerLiquidacionPagos "},
        {"obtieneLiquidacionPagos", {{to::row("liquidacionId", "liquidaciones", "liquidacion_id"), Arg::Integer}}, lineas("liquidaciones_pagos"), answer::rows,
         "Error en TdmLiqDespachador.obtieneLiquidacionPagos "},
        // Customers have no name column of their own: the business name stands for it.
        {"obtieneLiquidacionVentas", {{to::row("liquidacionId", "liquidaciones", "liquidacion_id"), Arg::Integer}}, R"(
            select lv.*, pc.descripcion as concepto_descripcion, c.razon_social as cliente_descripcion,
                   p.descripcion as producto_descripcion
              from liquidaciones_ventas lv
              left join pagos_conceptos pc on pc.pago_concepto_id = lv.pago_concepto_id
              left join clientes c on c.cliente_id = lv.cliente_id
              left join productos p on p.producto_id = lv.producto_id
             where lv.liquidacion_id = $1)", answer::rows, "Error en TdmLiqDespachador.obtieneLiquidacionVentas "},
        {"ObtenerLiquidacionesProductosListado", {{to::row("idliquidacion", "liquidaciones", "liquidacion_id"), Arg::Integer}}, R"(
            select lp.*, di.descripcion as dispensario_descripcion, p.descripcion
              from liquidaciones_productos lp
              left join dispensarios di on di.dispensario_id = lp.dispensario_id
              left join productos p on p.producto_id = lp.producto_id
             where lp.liquidacion_id = $1)", answer::rows, "TdmLiqDespachador.ObtenerLiquidacionesProductosListado "},
        {"ObtenerLiquidacionesVentasListado", {{to::row("idliquidacion", "liquidaciones", "liquidacion_id"), Arg::Integer}}, R"(
            select lv.*, pc.descripcion as concepto_descripcion,
                   exists (select 1 from documentos_cxc dc
                            where dc.liquidacion_id = lv.liquidacion_id and dc.renglon = lv.renglon) as traspasado,
                   coalesce(c.razon_social, '') || ' ' || coalesce(c.apellido_paterno, '') || ' ' ||
                       coalesce(c.apellido_materno, '') as cliente_descripcion,
                   case when lv.tipo_captura = '1' then p.descripcion else po.descripcion end as producto_descripcion,
                   um.descripcion as unidad_medida, cs.clave as clave_sucursal, cs.nombre as nombre_sucursal
              from liquidaciones_ventas lv
              left join pagos_conceptos pc on pc.pago_concepto_id = lv.pago_concepto_id
              left join clientes c on c.cliente_id = lv.cliente_id
              left join productos p on p.producto_id = lv.producto_id
              left join productos_otros po on po.otro_producto_id = lv.otro_producto_id
              left join unidades_medida um on um.unidad_medida_id = po.unidad_medida_id
              left join clientes_sucursales cs on cs.cliente_id = lv.cliente_id and cs.sucursal_id = lv.sucursal_cliente_id
             where lv.liquidacion_id = $1)", answer::rows, "TdmLiqDespachador.ObtenerLiquidacionesVentasListado "},
        {"ObtenerLiquidacionesPagosListado", {{to::row("idliquidacion", "liquidaciones", "liquidacion_id"), Arg::Integer}}, R"(
            select lp.*, pt.descripcion as tipo_pago_descripcion,
                   (coalesce(lp.traspasable, false) and coalesce(lp.traspasado, false)) as deposito_traspasado
              from liquidaciones_pagos lp
              left join pagos_tipos pt on pt.pago_tipo_id = lp.pago_tipo_id
             where lp.liquidacion_id = $1)", answer::rows, "TdmLiqDespachador.ObtenerLiquidacionesPagosListado "},
        {"ObtenerLiquidacionesOtrosProductosListado", {{to::row("idliquidacion", "liquidaciones", "liquidacion_id"), Arg::Integer}}, R"(
            select lo.*, po.descripcion, um.descripcion as unidad_medida
              from liquidaciones_otros_productos lo
              left join productos_otros po on po.otro_producto_id = lo.otro_producto_id
              left join unidades_medida um on um.unidad_medida_id = po.unidad_medida_id
             where lo.liquidacion_id = $1)", answer::rows,
         "TdmLiqDespachador.ObtenerLiquidacionesOtrosProductosListado "},
    });
    // The four dataset arguments point at no stored row; liquidacionId is the one that ties the
    // call to a settlement.
    b.method("obtieneLiquidacionesTodas", &TdmLiqDespachador::obtieneLiquidacionesTodas,
             {to::nothing("dsVentas"), to::nothing("dsPagos"), to::nothing("dsProductos"), to::nothing("dsOtrosProductos"),
              to::row("liquidacionId", "liquidaciones", "liquidacion_id")});
    // Totals applied payments by the description of their type, so two types with the same
    // description share a row: 100 and 50 come back as 150. Payments without a known type gather
    // under a null description. Both ends of the range count, and they are timestamps: an end
    // given as the 31st at 00:00 leaves out a payment made at 10:00 that day.
    catalogs::declare(b, {
        {"obtenerLiquidacionesPagosCorte",
         {{to::company("empresa"), Arg::Integer}, {to::branch("sucursal"), Arg::Integer}, {"fechaini", Arg::DateTime},
          {"fechafin", Arg::DateTime}},
         R"(
            select pt.descripcion, sum(lp.importe) as importe
              from liquidaciones_pagos lp
              left join pagos_tipos pt on pt.pago_tipo_id = lp.pago_tipo_id
             where lp.empresa_id = $1 and lp.sucursal_id = $2 and lp.estatus = 'APL'
               and lp.fecha between $3::timestamp and $4::timestamp
             group by pt.descripcion)", answer::rows, "TdmLiqDespachador.obtenerLiquidacionesPagosCorte "},
    });
    // The first method works on one company and branch, the other two on a list of companies.
    // narrowsEveryCompany follows each of those two, and grupoEmpresaId beside the list points at
    // no row.
    b.method("obtenerVentasOtrosProductos", &TdmLiqDespachador::obtenerVentasOtrosProductos,
             {to::company("empresaId"), to::branch("sucursalId"), to::user("usuarioId"), "fechaini", "fechafin", "previo",
              to::nothing("aplicacion")})
        .method("obtenerAcumuladoVentasOtrosProductos", &TdmLiqDespachador::obtenerAcumuladoVentasOtrosProductos,
                {to::nothing("grupoEmpresaId"), to::companies("empresas"), "fechaini", "fechafin", "previo"}).narrowsEveryCompany()
        .method("obtenerReporteIEPS", &TdmLiqDespachador::obtenerReporteIEPS,
                {to::nothing("grupoEmpresaId"), to::companies("empresas"), "fechaini", "fechafin"}).narrowsEveryCompany();
    catalogs::declare(b, {
        {"obtenerInformeDiario",
         {{"fechaCorte", Arg::DateTime}, {to::company("empresaId"), Arg::Integer}, {to::user("usuarioId"), Arg::Integer}},
         R"(
            select null::varchar(50) as concepto, null::integer as credito_litros, null::integer as credito_importe,
                   null::integer as debito_litros, null::integer as debito_importe, null::integer as contado_litros,
                   null::integer as contado_importe, null::integer as servicios, null::integer as porcentaje,
                   null::integer as total_litros, null::integer as total
             where false)", answer::rows,
         "TdmLiqDespachador.obtenerInformeDiario. "},
    });
    // Yields one row per branch to report on. A sucursal_id other than 0 picks that branch; 0
    // picks the branches of the company listed for the user and application in
    // usuarios_sucursales; null meets neither condition and gives no rows. The parameters are
    // repeated as columns under the names that the placeholders of resumenVentas use, so that each
    // branch row holds what its details need. Renaming one of these columns means renaming the
    // placeholder too.
    auto cabecera = rpc::Provider::make("dspResumenVtasCabecera", R"(
        select s.*, cast(:usuario_id as integer) as usuario_id, cast(:previo as boolean) as previo,
               cast(:fecha_inicial as timestamp) as fecha_inicial, cast(:fecha_final as timestamp) as fecha_final,
               cast(:fecha_dia as timestamp) as fecha_dia, cast(:aplicacion_id as text) as aplicacion_id
          from sucursales s
         where s.empresa_id = cast(:empresa_id as integer)
           and ((cast(:sucursal_id as integer) <> 0 and s.sucursal_id = cast(:sucursal_id as integer))
                or (cast(:sucursal_id as integer) = 0 and s.sucursal_id in (
                        select us.sucursal_id from usuarios_sucursales us
                         where us.usuario_id = cast(:usuario_id as integer) and us.empresa_id = s.empresa_id
                           and us.aplicacion_id = cast(:aplicacion_id as text))))
         order by s.sucursal_id)", "sucursales");
    // The user affects which rows come back when sucursal_id is 0; with a single branch asked for,
    // usuario_id is just repeated in the row.
    cabecera->readOnly().visibleUserParam("usuario_id").params(
        {to::user("usuario_id"), to::nothing("previo"), to::nothing("fecha_inicial"), to::nothing("fecha_final"),
         to::nothing("fecha_dia"), to::nothing("aplicacion_id"), to::branch("sucursal_id"), to::company("empresa_id")});
    // Hangs two summaries under each branch: the first by shift and dispatcher, the second by
    // dispatcher. They add up the same sales in two ways, so their totals must not be added
    // together. The rows are sums and not stored records, hence no keys and no cascades.
    for (bool porTurno : {true, false})
        cabecera->detail({.field = porTurno ? "qryResumenVtasDetalle" : "qryResumenVtasDetalleDesp",
                          .sql = resumenVentas(porTurno),
                          .table = "liquidaciones_productos",
                          .keys = {},
                          .cascadeUpdates = false,
                          .cascadeDeletes = false});
    // The same two summaries can also be asked for without the branch header. The flag has to
    // agree with the name, as in the loop above: with true the rows have a turno column, with
    // false they do not.
    b.provider(cabecera)
        .provider(resumen("dspResumenVtasDetalle", true))
        .provider(resumen("dspResumenVtasDetalleDesp", false));
}

// Publishes the module: first the settlement providers with their lines, then the methods in
// groups, with declaraConsultas called among them. The detalle and lineas helpers keep the nested
// and the standalone line providers alike.
void publishLiqDespachador(rpc::Registry& r) {
    // Describes one line table as a detail of the settlement. A line is identified by settlement
    // and renglon together, and renglon also sets the order. Both cascades are on, so the lines
    // follow their header when its key changes or it is deleted.
    auto detalle = [](const char* field, const char* table) {
        return rpc::DetailDef{.field = field,
                              .sql = std::string("select * from ") + table +
                                     " where liquidacion_id = :liquidacion_id order by renglon",
                              .table = table,
                              .keys = {"liquidacion_id", "renglon"},
                              .cascadeUpdates = true,
                              .cascadeDeletes = true};
    };
    // The header with its four line tables, read by one settlement id. The five references added
    // to it concern columns of the header row: company, branch, dispenser, shift and dispatcher.
    auto dspLiquidacion = rpc::Provider::make(
        "dspLiquidacion", "select * from liquidaciones where liquidacion_id = :liquidacion_id", "liquidaciones");
    // Checked where a client captures the settlement; the station system's pushes and imports stay loose.
    dspLiquidacion->key({"liquidacion_id"})
        .references("empresa_id", "empresas", "empresa_id", "La empresa")
        .references("sucursal_id", "sucursales", "sucursal_id", "La sucursal")
        .references("dispensario_id", "dispensarios", "dispensario_id", "El dispensario")
        .references("turno_id", "turnos", "turno_id", "El turno")
        .references("despachador_id", "despachadores", "despachador_id", "El despachador")
        .detail(detalle("qryLiquidacionesProductos", "liquidaciones_productos"))
        .detail(detalle("qryLiquidacionesOtrosProductos", "liquidaciones_otros_productos"))
        .detail(detalle("qryLiquidacionesVentas", "liquidaciones_ventas"))
        .detail(detalle("qryLiquidacionesPagos", "liquidaciones_pagos"))
        .params({to::row("liquidacion_id", "liquidaciones", "liquidacion_id")});
    // Offers a line table on its own, taking SQL and key from detalle so that the same rows come
    // back in the same order as under the header. A change to detalle reaches both. The name
    // serves for the detail's field and the provider alike.
    auto lineas = [&](const char* name, const char* table) {
        auto d = detalle(name, table);
        auto p = rpc::Provider::make(name, d.sql, table);
        p->key(d.keys).allowMultiple().params({to::row("liquidacion_id", "liquidaciones", "liquidacion_id")});
        return p;
    };

    // Everything registered from here on goes through this builder, so it has to exist before
    // declaraConsultas is called.
    auto b = r.module<TdmLiqDespachador>("TdmLiqDespachador");
    b.closeSessionOnCreate()
        .provider(dspLiquidacion)
        .provider(lineas("dspLiquidacionesProductos", "liquidaciones_productos"))
        .provider(lineas("dspLiquidacionesOtrosProductos", "liquidaciones_otros_productos"))
        .provider(lineas("dspLiquidacionesVentas", "liquidaciones_ventas"))
        .provider(lineas("dspLiquidacionesPagos", "liquidaciones_pagos"));
    // nextval moves the sequence on at each call and a rollback does not give the number back, so
    // gaps between settlement ids are normal. ObtenerEstatusActual reads without a lock, unlike
    // cabecera: the status may have changed by the time a caller acts on it, so an operation that
    // depends on it should read it through cabecera.
    catalogs::declare(b, {
        {"NextIdLiquidacion", {}, "select nextval('liquidaciones_id_seq')::integer", answer::integer(0),
         "TdmLiqDespachador.NextIdLiquidacion "},
        {"ObtenerEstatusActual", {{to::row("liquidacionId", "liquidaciones", "liquidacion_id"), Arg::Integer}},
         "select estatus from liquidaciones where liquidacion_id = $1",
         answer::text(""), "TdmLiqDespachador.ObtenerEstatusActual "},
    });
    // A caller that wants several operations to stand or fall together calls InitTransaccion first
    // and ends with a commit or rollback. The argument names differ in case and underscores from
    // one method to the next (LiquidacionId, liquidacionId, liquidacion_id); keep each as it is,
    // since it is the name being published.
    b.method("ObtenerIVA", &TdmLiqDespachador::ObtenerIVA)
        .method("InitTransaccion", &TdmLiqDespachador::InitTransaccion)
        .method("CommitTransaccion", &TdmLiqDespachador::CommitTransaccion)
        .method("RollbackTransaccion", &TdmLiqDespachador::RollbackTransaccion)
        .method("actualizaEstatus", &TdmLiqDespachador::actualizaEstatus,
                {to::row("LiquidacionId", "liquidaciones", "liquidacion_id"), to::nothing("estatusNuevo"), to::user("UsuarioId")})
        .method("confirmaLiquidacion", &TdmLiqDespachador::confirmaLiquidacion, {to::row("liquidacionId", "liquidaciones", "liquidacion_id"), to::user("UsuarioId")})
        .method("cancelaLiquidacion", &TdmLiqDespachador::cancelaLiquidacion, {to::row("liquidacionId", "liquidaciones", "liquidacion_id"), to::user("UsuarioId")})
        .method("aplicarLiquidacion", &TdmLiqDespachador::aplicarLiquidacion, {to::row("liquidacion_id", "liquidaciones", "liquidacion_id"), to::user("usuario_id")})
        .method("desaplicarLiquidacion", &TdmLiqDespachador::desaplicarLiquidacion, {to::row("liquidacion_id", "liquidaciones", "liquidacion_id"), to::user("usuarioId")});
    // With answer::found the reply is whether the query gave a row, so the column selected does
    // not matter and limit 1 is enough. In tieneTraspasoPROC the three conditions must hold on one
    // and the same sale line: a credit line not transferred beside a transferred line that is not
    // on credit does not count.
    catalogs::declare(b, {
        {"ventasCreditoTraspasadas", {{to::row("liquidacion_id", "liquidaciones", "liquidacion_id"), Arg::Integer}},
         "select 1 from documentos_cxc where liquidacion_id = $1 limit 1",
         answer::found, "TdmLiqDespachador.ventasCreditoTraspasadas"},
        {"tieneTraspasoPROC",
         {{to::company("empresa_id"), Arg::Integer}, {to::branch("sucursal_id"), Arg::Integer}, {to::row("liquidacion_id", "liquidaciones", "liquidacion_id"), Arg::Integer}},
         R"(
            select 1 from liquidaciones_ventas
             where empresa_id = $1 and sucursal_id = $2 and liquidacion_id = $3
               and estatuscxc = 'TRA' and condicion_pago = 'CRED' and estatusdocto = 'CAR'
             limit 1)", answer::found, "Error en TdmLiqDespachador.tieneTraspasoPROC. "},
        // True when no application touches the documents of the settlement's notes.
        {"tieneAplicacionesDocumentosPROC",
         {{to::company("empresa_id"), Arg::Integer}, {to::branch("sucursal_id"), Arg::Integer}, {to::row("liquidacion_id", "liquidaciones", "liquidacion_id"), Arg::Integer}},
         R"(
            select 1 where not exists (
                select 1 from aplicaciones_documentos ad
                  join liquidaciones_ventas lv on lv.documento_cxc = ad.documento_cxc_id
                 where lv.empresa_id = $1 and lv.sucursal_id = $2 and lv.liquidacion_id = $3))",
         answer::found, "Error en TdmLiqDespachador.tieneAplicacionesDocumentosPROC. "},
    });
    // guardarLiquidacionAplicada takes the settlement back as five row sets. They use
    // lineasLiquidacion, which includes the settlement id, because the rows belong to a settlement
    // already stored; the sales set alone also names a customer.
    b.method("liquidacionEsCancelablePROC", &TdmLiqDespachador::liquidacionEsCancelablePROC,
             {to::company("empresa_id"), to::branch("sucursal_id"), to::row("liquidacion_id", "liquidaciones", "liquidacion_id")})
        .method("cancelaTraspasoPROC", &TdmLiqDespachador::cancelaTraspasoPROC,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::row("liquidacion_id", "liquidaciones", "liquidacion_id")})
        .method("cancelaLiquidacionPROC", &TdmLiqDespachador::cancelaLiquidacionPROC,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::row("liquidacion_id", "liquidaciones", "liquidacion_id")})
        .method("guardarLiquidacionAplicada", &TdmLiqDespachador::guardarLiquidacionAplicada,
                {to::rows("liquidacion", lineasLiquidacion()), to::rows("productos", lineasLiquidacion()),
                 to::rows("otros_productos", lineasLiquidacion()), to::rows("ventas", lineasLiquidacion(true)),
                 to::rows("pagos", lineasLiquidacion()), to::user("usuario_id")})
        .method("ejecutaConsultaBalanza", &TdmLiqDespachador::ejecutaConsultaBalanza, {to::row("liquidacionId", "liquidaciones", "liquidacion_id"), to::user("usuario_id")});
    b.method("ObtenerCierreVentas", &TdmLiqDespachador::ObtenerCierreVentas, {to::company("empresa"), to::branch("sucursal")})
        .method("ObtenerIEPS", &TdmLiqDespachador::ObtenerIEPS, {to::nothing("producto"), to::company("empresa"), "fecha"});
    // These settlements come in as new, so lineasNuevas leaves their own id out of the references
    // while branch, dispenser, shift and dispatcher stay in. The deposit type, bank account and
    // shipping type must be given by id, each pointing at a row of its own table; the two
    // reference texts point at none.
    b.method("guardarLiquidacionesZFO", &TdmLiqDespachador::guardarLiquidacionesZFO,
             {to::rows("dsLiquidaciones", lineasNuevas()), to::rows("dsProductos", lineasNuevas()),
              to::rows("dsOtrosProductos", lineasNuevas()), to::rows("dsVentas", lineasNuevas(true)),
              to::rows("dsPagos", lineasNuevas()), "fecha_turno", "aplico_volumetrico", to::user("usuario_id"),
              "fecha_operacion", "fecha_envio", "importe", to::company("empresa_id"), to::branch("sucursal_id"),
              to::row("tipo_deposito_id", "depositos_tipos", "tipo_deposito_id"),
              to::row("cuenta_bancaria_id", "cuentas_bancarias", "cuenta_bancaria_id"),
              to::row("tipo_envio_id", "tipos_envio", "tipo_envio_id"), to::nothing("referencia_deposito"),
              to::nothing("referencia_documento"), to::nothing("estatus"), to::nothing("mensaje")});
    // Placed here, the queries join the same module as the methods before and after; the call
    // needs the builder and nothing else from this function.
    declaraConsultas(b);
    // The query text comes from plantillaCredito(), and readOnly means that changed rows cannot be
    // sent back through this provider. dspAux2, published next to it, is held in memory and has no
    // query.
    auto dspVentasCredito = rpc::Provider::make("dspVentasCredito", plantillaCredito(), "");
    dspVentasCredito->readOnly();
    b.method("obtieneVentasDespachadorWS", &TdmLiqDespachador::obtieneVentasDespachadorWS,
             {to::nothing("SisOp"), to::nothing("despachador"), to::nothing("fechaini"), to::nothing("fechafin"), to::company("empresa"), to::branch("sucursal"), to::nothing("SisOpId"), to::nothing("msgError")})
        .method("obtieneVentasCreditoWS", &TdmLiqDespachador::obtieneVentasCreditoWS,
                {to::nothing("SisOp"), to::nothing("despachador"), to::nothing("fechaini"), to::nothing("fechafin"), to::company("empresa"), to::branch("sucursal"), to::nothing("SisOpId"), to::nothing("msgError")})
        .provider(dspVentasCredito)
        .provider(rpc::Provider::inMemory("dspAux2"));
    // Registers parameter lookups and the import of settlements. In guardarLiquidacionesImportadas
    // the settlements, payments and sales arrive as row sets and use lineasNuevas, as their ids
    // are not yet those of stored settlements; the sales also name a customer. The two product
    // arguments are streams, not row sets, so they have no columns to list here.
    b.method("ExisteLiquidacionImportada", &TdmLiqDespachador::ExisteLiquidacionImportada,
             {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("liquidacion_id_importada")})
        .method("obtenerParametro", &TdmLiqDespachador::obtenerParametro, {to::nothing("claves"), to::nothing("modulo_id"), to::company("empresa_id")})
        .method("obtenerDepositos_TiposXDescripcion", &TdmLiqDespachador::obtenerDepositos_TiposXDescripcion,
                {to::company("empresa_id"), to::nothing("descripcion")})
        .method("obtenerEnvios_TiposXDescripcion", &TdmLiqDespachador::obtenerEnvios_TiposXDescripcion,
                {to::company("empresa_id"), to::nothing("descripcion")})
        .method("obtenerParametroXClave", &TdmLiqDespachador::obtenerParametroXClave, {to::nothing("clave")})
        .method("retornaDatosXMLTV", &TdmLiqDespachador::retornaDatosXMLTV,
                {to::nothing("regresaMemData"), to::nothing("msg"), to::nothing("count_liq_aplicadas"), to::nothing("ventasLtosMagna"), to::nothing("ventasLtosPremium"),
                 to::nothing("ventasLtosDiesel"), to::nothing("ventasOProd")})
        .method("getDatasetLiquidacion", &TdmLiqDespachador::getDatasetLiquidacion, {to::nothing("cds")})
        .method("actImportarLiquidaciones", &TdmLiqDespachador::actImportarLiquidaciones,
                {to::nothing("ip_Server"), to::nothing("puerto_Server"), to::nothing("ruta_Server"), to::nothing("sucursal_idEquivalencia"), to::company("empresa_id"), to::branch("sucursal_id"),
                 "fecha_docto", to::nothing("msg"), to::nothing("count_liq_aplicadas"), to::nothing("smemProductos"), to::nothing("smemOtrosProductos"), to::nothing("smemVentas"),
                 to::nothing("smemPagos")})
        .method("actImportarLiquidacionesIndividual", &TdmLiqDespachador::actImportarLiquidacionesIndividual,
                {to::nothing("ip_Server"), to::nothing("puerto_Server"), to::nothing("ruta_Server"), to::nothing("sucursal_idEquivalencia"), to::company("empresa_id"), to::branch("sucursal_id"),
                 "fecha_docto"})
        .method("guardarLiquidacionesImportadas", &TdmLiqDespachador::guardarLiquidacionesImportadas,
                {to::rows("Liquidaciones", lineasNuevas()), to::rows("cdsPagos", lineasNuevas()), to::rows("dsVentas", lineasNuevas(true)), to::nothing("streamProductos"), to::nothing("streamOtrosProductos"), to::company("empresa_id"),
                 to::branch("sucursal_id"), to::user("usuario_id"), "fecha_docto", "bln_aplicar_liq", to::nothing("sucursal_idEquivalencia")});
}

}  // namespace zf::station
