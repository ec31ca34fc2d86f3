// TdmSFacturasCxC: the figures behind a monthly global invoice, the notes waiting for an invoice and an
// invoice's balance and status.
#include <cctype>
#include <optional>
#include <string>

#include "core/dataset.h"
#include "invoicing/sfacturascxc.h"

namespace zf::invoicing {

namespace {

// First instant of the month, the lower bound that finMes closes in an inclusive between. It does
// not check mes itself: a month out of range is caught by diasMes when the matching finMes is
// built.
DateTime inicioMes(int anio, int mes) { return {anio, mes, 1, 0, 0, 0, 0}; }

// Gregorian month length: February has 29 days in 2024 and in 2000, but 28 in 1900, since a
// century year is leap only when 400 divides it.
int diasMes(int anio, int mes) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool bisiesto = (anio % 4 == 0 && anio % 100 != 0) || anio % 400 == 0;
    // The check has to come before the table lookup, because a mes of 0 or 13 would index outside
    // d.
    if (mes < 1 || mes > 12) throw Error("Mes inválido: " + std::to_string(mes));
    return mes == 2 && bisiesto ? 29 : d[mes - 1];
}

// The bound reaches into the last second of the last day, so a sale at 23:59:30 on the 31st still
// falls inside the between. A bare date would stop at that day's midnight.
DateTime finMes(int anio, int mes) { return {anio, mes, diasMes(anio, mes), 23, 59, 59, 999000}; }

}  // namespace

// The rule for one tax row, kept free of the class so that it depends on its arguments alone. Only
// ambitoRenglon is upper-cased, so ambitoFiltro has to arrive as "FEDERAL" or "LOCAL" in capitals;
// "local" would fall through to the last return.
bool aceptaImpuesto(bool filtraimpuestos, int renglonconcepto, const std::string& ambitoFiltro, int renglon,
                    std::string ambitoRenglon, bool propuesto) {
    if (!filtraimpuestos) return true;
    for (char& ch : ambitoRenglon) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    // With no scope chosen, the row's line number alone decides.
    if (ambitoFiltro.empty()) return renglon == renglonconcepto;
    if (ambitoFiltro == "FEDERAL") return renglon == renglonconcepto && ambitoRenglon == "FEDERAL";
    // Local taxes are matched by scope only: a LOCAL row passes whatever its renglon, while the
    // FEDERAL case above also needs the concept's line.
    if (ambitoFiltro == "LOCAL") return ambitoRenglon == "LOCAL";
    // A scope that is none of the known ones leaves the caller's own proposal standing.
    return propuesto;
}

void TdmSFacturasCxC::memImpuestosFilterRecord(const Dataset& DataSet, bool& Accept) {
    int renglon = 0;
    std::string ambitoFila;
    if (DataSet && DataSet->rowCount() > 0) {
        RowReader f{*DataSet, 0};
        renglon = f.ent("renglon");
        // A null scope stays an empty string, which matches neither FEDERAL nor LOCAL.
        if (!f.v("ambito").isNull()) ambitoFila = f.txt("ambito");
    }
    Accept = aceptaImpuesto(filtraimpuestos, renglonconcepto, ambito, renglon, ambitoFila, Accept);
}

// Adds up one product's sales twice over the same period: the ID_ figures from the applied product
// settlements, the CXC_ figures from the credit sales whose note is already invoiced. Both bounds
// are inclusive, and a sucursal_id of 0 or less takes in every branch of the company.
TInfoFacturaGlobal TdmSFacturasCxC::ObtenerVentas(int empresa_id, int sucursal_id, int producto_id,
                                                  const DateTime& fechaIni, const DateTime& fechaFin) {
    return prefixed("Error en TdmSFacturasCxC.ObtenerVentas. ", [&] {
        TInfoFacturaGlobal v;
        // An aggregate without group by returns exactly one row, even when nothing matches, and
        // coalesce turns its null sums into 0. That is why row 0 can be read below without
        // checking the row count.
        db::Result id = db().query(R"(
            select coalesce(sum(litros_despachados), 0)::float8, coalesce(sum(importe), 0)::float8,
                   coalesce(sum(importe - iva), 0)::float8
              from liquidaciones_productos
             where empresa_id = $1 and producto_id = $2 and fecha between $3 and $4 and estatus = 'APL'
               and ($5 <= 0 or sucursal_id = $5))", empresa_id, producto_id, fechaIni, fechaFin, sucursal_id);
        v.ID_Litros = id.get<double>(0, 0), v.ID_Importe = id.get<double>(0, 1), v.ID_ImporteSIVA = id.get<double>(0, 2);
        // The exists test only asks whether an invoiced document is tied to the sale by settlement
        // and line. A join would repeat the sale for each matching document: 100 litres with two
        // documents would count as 200.
        db::Result cxc = db().query(R"(
            select coalesce(sum(lv.litros), 0)::float8, coalesce(sum(lv.importe), 0)::float8,
                   coalesce(sum(lv.importe - lv.fac_iva), 0)::float8
              from liquidaciones_ventas lv
             where lv.empresa_id = $1 and lv.producto_id = $2 and lv.fecha between $3 and $4
               and ($5 <= 0 or lv.sucursal_id = $5)
               and exists (select 1 from documentos_cxc d
                            where d.empresa_id = $1 and d.estatus = 'FAC'
                              and d.liquidacion_id = lv.liquidacion_id and d.renglon = lv.renglon))",
                                     empresa_id, producto_id, fechaIni, fechaFin, sucursal_id);
        v.CXC_Litros = cxc.get<double>(0, 0), v.CXC_Importe = cxc.get<double>(0, 1);
        v.CXC_ImporteSIVA = cxc.get<double>(0, 2);
        return v;
    });
}

// Turns a month and year into the bounds for ObtenerVentas and copies its struct into the
// reference parameters. Here each Importe comes before its ImporteSIVA, while
// obtenerCalculosFacturaGlobal takes them the other way round; since all are doubles, a swapped
// argument still compiles.
void TdmSFacturasCxC::obtenerInfoFacturacionGlobal(int empresaId, int sucursalId, int productoId, int mes, int anio,
                                                   double& ID_Litros, double& ID_Importe, double& ID_ImporteSIVA,
                                                   double& CXC_Litros, double& CXC_Importe, double& CXC_ImporteSIVA,
                                                   double& Cont_Litros, double& Cont_Importe,
                                                   double& Cont_ImporteSIVA) {
    // Cleared before any work, so a failed query or an invalid month leaves zeros in the caller's
    // variables and not figures from an earlier call.
    ID_Litros = ID_Importe = ID_ImporteSIVA = CXC_Litros = CXC_Importe = CXC_ImporteSIVA = 0;
    Cont_Litros = Cont_Importe = Cont_ImporteSIVA = 0;
    TInfoFacturaGlobal v = guarded("Error en TdmSFacturasCxC.obtenerInfoFacturacionGlobal. ", [&] {
        // Both bounds are built inside the guarded block, so the error for an invalid month takes
        // the same path as a database error and no query is run.
        return ObtenerVentas(empresaId, sucursalId, productoId, inicioMes(anio, mes), finMes(anio, mes));
    });
    ID_Litros = v.ID_Litros, ID_Importe = v.ID_Importe, ID_ImporteSIVA = v.ID_ImporteSIVA;
    CXC_Litros = v.CXC_Litros, CXC_Importe = v.CXC_Importe, CXC_ImporteSIVA = v.CXC_ImporteSIVA;
    Cont_Litros = v.Cont_Litros, Cont_Importe = v.Cont_Importe, Cont_ImporteSIVA = v.Cont_ImporteSIVA;
}

// Lists the prices in force on the first or the last day of the month, oldest first. One price
// valid all month gives one row; a change on the 15th gives two, the old price matched by day 1
// and the new one by the last day. Unlike the other queries here, the branch must match exactly: 0
// does not mean all.
Dataset TdmSFacturasCxC::obtenerPreciosfacturacionPeriodo(int empresaId, int sucursalId, int productoId, int mes,
                                                          int anio) {
    return guarded("Error en TdmSFacturasCxC.obtenerPreciosfacturacionPeriodo ", [&] {
        Date primero{anio, mes, 1}, ultimo{anio, mes, diasMes(anio, mes)};
        return dataset(R"(
            select precio from productos_vigencia_precios
             where empresa_id = $1 and sucursal_id = $2 and producto_id = $3
               and ($4::date between fecha_inicial and fecha_final or $5::date between fecha_inicial and fecha_final)
             order by fecha_inicial)", empresaId, sucursalId, productoId, primero, ultimo);
    });
}

// Builds the invoice lines for what is left to invoice, one per price: p sums the applied
// settlements, v the applied credit sales with tipo_captura '1', and n subtracts v from p. The
// left join keeps prices without credit sales, whose coalesced values subtract 0. Both ends of the
// period are the date part of fechaCorte.
Dataset TdmSFacturasCxC::obtenerDetalleFacturaGlobal(int empresaId, int sucursalId, int productoId,
                                                     const DateTime& fechaCorte) {
    return guarded("Error en TdmSFacturasCxC.obtenerDetalleFacturaGlobal. ", [&] {
        // A group whose net litres are 0 has no unit price: pu 0 (docs/invoicing.md).
        return dataset(R"(
            with p as (
                select lp.producto_id, pr.descripcion, lp.precio, sum(lp.litros_despachados) as litros,
                       sum(lp.importe) as importe, sum(lp.iva) as iva, sum(lp.ieps) as ieps
                  from liquidaciones_productos lp join productos pr on pr.producto_id = lp.producto_id
                 where lp.empresa_id = $1 and lp.sucursal_id = $2 and lp.producto_id = $3
                   and lp.fecha between $4::date and $4::date and lp.estatus = 'APL'
                 group by lp.producto_id, pr.descripcion, lp.precio),
            v as (
                select producto_id, precio, sum(litros) as litros, sum(importe) as importe,
                       sum(fac_iva) as iva, sum(fac_ieps) as ieps
                  from liquidaciones_ventas
                 where empresa_id = $1 and sucursal_id = $2 and producto_id = $3
                   and fecha between $4::date and $4::date and estatus = 'APL' and tipo_captura = '1'
                 group by producto_id, precio),
            n as (
                select p.producto_id, p.descripcion, p.precio,
                       coalesce(p.litros, 0) - coalesce(v.litros, 0) as tlitros,
                       coalesce(p.importe, 0) - coalesce(v.importe, 0) as timporte,
                       coalesce(p.iva, 0) - coalesce(v.iva, 0) as tiva,
                       coalesce(p.ieps, 0) - coalesce(v.ieps, 0) as tieps
                  from p left join v on v.producto_id = p.producto_id and v.precio = p.precio)
            select tlitros::numeric as cantidad, precio::numeric as precio_unitario,
                   coalesce((timporte - tieps - tiva) / nullif(tlitros, 0), 0)::numeric as pu,
                   (timporte - tiva)::numeric as importe_siva, tiva::numeric as iva, 0::numeric as ret_iva,
                   0::numeric as ret_isr, tieps::numeric as ret_ieps, producto_id, 0 as otro_producto_id,
                   'LTS'::text as unidad, left(descripcion, 100)::varchar(100) as descripcion,
                   ''::varchar(100) as tipo,
                   (row_number() over (order by descripcion, precio))::integer as renglon,
                   timporte::numeric as importe
              from n order by descripcion, precio)", empresaId, sucursalId, productoId, fechaCorte.date());
    });
}

// Reads back the stored calculation of a global invoice. It returns false when there is none, with
// every output left at 0, so the caller can tell a missing calculation from one whose figures are
// zero.
bool TdmSFacturasCxC::obtenerCalculosFacturaGlobal(
    int facturaGlobalId, double& IDLitros, double& IDImporteSIVA, double& IDImporte, double& CXCLitros,
    double& CXCImporteSIVA, double& CXCImporte, double& ContLitros, double& ContImporteSIVA, double& ContImporte,
    double& SubtLitros, double& SubtImporteSIVA, double& SubtImporte, double& AjusteLitros,
    double& AjusteImporteSIVA, double& AjusteImporte, double& TotalLitros, double& TotalImporteSIVA,
    double& TotalImporte, double& PrecioUnitario) {
    // The position in this array is the only link between an output and its column: entry i
    // receives column i of the select below. A new figure has to go into both lists at the same
    // place.
    double* salidas[] = {&IDLitros,    &IDImporteSIVA,  &IDImporte,        &CXCLitros,         &CXCImporteSIVA,
                         &CXCImporte,  &ContLitros,     &ContImporteSIVA,  &ContImporte,       &SubtLitros,
                         &SubtImporteSIVA, &SubtImporte, &AjusteLitros,    &AjusteImporteSIVA, &AjusteImporte,
                         &TotalLitros, &TotalImporteSIVA, &TotalImporte,   &PrecioUnitario};
    for (double* s : salidas) *s = 0;
    return guarded("Error en TdmSFacturasCxC.obtenerCalculosFacturaGlobal. ", [&] {
        db::Result r = db().query(R"(
            select idlitros, idimportesiva, idimporte, cxclitros, cxcimportesiva, cxcimporte, contlitros,
                   contimportesiva, contimporte, subtlitros, subtimportesiva, subtimporte, ajustelitros,
                   ajusteimportesiva, ajusteimporte, totallitros, totalimportesiva, totalimporte, preciounitario
              from facturas_globales_calculos where factura_global_id = $1)", facturaGlobalId);
        if (r.rowCount() == 0) return false;
        for (size_t i = 0; i < std::size(salidas); ++i) *salidas[i] = r.get<double>(0, i);
        return true;
    });
}

// Splits an invoice amount over the month's individual sales, in time order, and returns them as
// text. For an amount of 250 and sales of 100, 100 and 80, the first two go in whole and the third
// is cut to the remaining 50. If the sales run out first, the list simply ends below the amount.
std::string TdmSFacturasCxC::obtenerImportesFacturaGlobal(int estacion_cve, const DateTime& fecha,
                                                          const std::string& producto_desc, double ImporteFactura) {
    return guarded("Error en TdmSFacturasCxC.obtenerImportesFacturaGlobal", [&] {
        std::string p = producto_desc;
        for (char& ch : p) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        // The name is compared in capitals, so "Magna" works too. 0 marks a name not in the list
        // and is refused before the core connection is used.
        int producto = p == "MAGNA" ? 2 : p == "PREMIUM" ? 3 : p == "DIESEL" ? 1 : 0;
        if (producto == 0) throw Error(" Producto desconocido: " + producto_desc);
        db::Connection& core = conexionCore();
        // A plain SET lasts for the session, so the limit stays on this connection after the query
        // and not just during it.
        core.exec("set statement_timeout = '300s'");
        // Takes non-zero sales of cliente 1 whose ticket was not printed, or was printed but not
        // invoiced. An estacion_cve of 0 takes all stations. The amount travels as text so that it
        // can be parsed exactly, without passing through a double.
        db::Result r = core.query(R"(
            select importe::text from ventas_es
             where ($1 = 0 or estacion = $1) and fecha_hora between $2 and $3 and producto = $4
               and importe <> 0 and cliente = 1
               and (impresion_ticket = false or (impresion_ticket = true and facturado = false))
             order by fecha_hora)", estacion_cve, inicioMes(fecha.year, fecha.month),
                                  finMes(fecha.year, fecha.month), producto);
        // Exact running total, compared with the invoice's amount at two decimals.
        int64_t limite = Currency::fromDouble(ImporteFactura).units();
        // Rounds to whole cents, 100 units each, with halves away from zero: 1234.565 is 12345650
        // units, which becomes 12345700, or 1234.57. The sign test is needed because integer
        // division cuts towards zero.
        limite = (limite >= 0 ? limite + 50 : limite - 50) / 100 * 100;
        int64_t total = 0;
        std::string lista;
        for (size_t i = 0; i < r.rowCount(); ++i) {
            Currency importe = Currency::parse(r.get<std::string>(i, 0));
            // The sale that would pass the limit is replaced by what is still missing, and the
            // loop stops. A sale that lands exactly on the limit is still added whole.
            if (total + importe.units() > limite) {
                lista += Currency::fromUnits(limite - total).toCents() + " ";
                break;
            }
            total += importe.units();
            lista += importe.toString() + ",";
        }
        return lista;
    });
}

// Lists a customer's charge notes that can still be invoiced: billable, not cancelled, dated up to
// fecha_trabajo, and with nothing paid or credited, since saldo must equal importe. A sucsocio_id
// of 0 takes all the customer's branches.
Dataset TdmSFacturasCxC::obtenerNotasPendientesPorFacturar(int cliente_id, int empresa_id, int sucsocio_id,
                                                           const DateTime& fecha_trabajo, const std::string& vOrigen) {
    return guarded("Error en TdmSFacturasCxC.obtenerNotasPendientesPorFacturar", [&] {
        std::string origen = vOrigen;
        // An empty or all-spaces origin switches the origin filter off; find_first_not_of gives
        // npos in both cases.
        bool enBlanco = origen.find_first_not_of(' ') == std::string::npos;
        // A note drops out once it is linked to an invoice, unless that link is cancelled. "is
        // distinct from" makes a link with a null status count as live, where a plain <> would
        // give null and let the note be invoiced again. The SAT keys come from the note first,
        // then from its product, then from the other product.
        return dataset(R"(
            select cs.nombre as sociosuc_nombre, s.nombre as sucursal_nombre, d.*, false as sel,
                   case when coalesce(d.estatus_origen, '') <> 'CAJA' then ud.abreviatura
                        when d.producto_id is not null then up.abreviatura else uo.abreviatura end as venta,
                   case when d.producto_id is null and d.otro_producto_id is null then d.descripcion
                        when d.producto_id is not null then p.descripcion else o.descripcion end as desc_producto,
                   d.cc_estatus, ce.razon_social as cc_empresa_descripcion, csu.nombre as cc_sucursal_descripcion,
                   cs.nombre as sucursal_de_cliente,
                   coalesce(d.claveprodserv, p.claveprodserv, o.claveprodserv) as claveprodserv_,
                   coalesce(d.claveunidadmedida, up.claveunidadmedida, uo.claveunidadmedida) as claveunidadmedida_
              from documentos_cxc d
              left join clientes_sucursales cs on cs.cliente_id = d.cliente_id
                   and cs.sucursal_id = d.cliente_sucursal_id
              left join sucursales s on s.sucursal_id = d.sucursal_id and s.empresa_id = d.empresa_id
              left join unidades_medida ud on ud.unidad_medida_id = d.unidad_medida_id
              left join productos p on p.producto_id = d.producto_id
              left join unidades_medida up on up.unidad_medida_id = p.unidad_medida_id
              left join productos_otros o on o.otro_producto_id = d.otro_producto_id and o.empresa_id = d.empresa_id
              left join unidades_medida uo on uo.unidad_medida_id = o.unidad_medida_id
              left join empresas ce on ce.empresa_id = d.cc_empresa_id
              left join sucursales csu on csu.sucursal_id = d.cc_sucursal_id and csu.empresa_id = d.cc_empresa_id
             where d.empresa_id = $1 and d.cliente_id = $2 and d.saldo = d.importe and d.facturable
               and d.fecha <= $3 and d.tipo = 'C' and d.importe <> 0 and d.estatus <> 'CAN'
               and ($4 = 0 or d.cliente_sucursal_id = $4)
               and ($5 or d.estatus_origen = $6)
               and not exists (select 1 from facturas_clientes_documentos fd
                                where fd.empresa_id = d.empresa_id and fd.documento_id = d.documento_cxc_id
                                  and fd.estatus is distinct from 'CAN')
             order by d.fecha)", empresa_id, cliente_id, fecha_trabajo, sucsocio_id, enBlanco, origen);
    });
}

// The balance is kept on the receivable document, not on the invoice, hence the join. When no
// value comes back the result is 0, so 0 does not prove that the invoice exists or was paid.
double TdmSFacturasCxC::obtenerSaldoFactura(int empresa_id, int factura_id) {
    return guarded("Error en TdmSFacturasCxC.obtenerSaldoFactura. ", [&] {
        auto s = db().value<std::optional<double>>(R"(
            select d.saldo::float8 from facturas_clientes f
              join documentos_cxc d on d.documento_cxc_id = f.documento_cxc_id
             where f.empresa_id = $1 and f.factura_cliente_id = $2)", empresa_id, factura_id);
        return s.value_or(0.0);
    });
}

// Looks the invoice up by its key alone, without the company. An empty text stands for no status
// found, and database errors leave here without the method prefix the other queries add.
std::string TdmSFacturasCxC::obtenerEstatusFactura(int fac) {
    auto s = db().value<std::optional<std::string>>(
        "select estatus from facturas_clientes where factura_cliente_id = $1", fac);
    return s.value_or("");
}

}  // namespace zf::invoicing
