// TdmTraspasosCredito: credit-sale notes of the settlements moved into receivables, and their later
// adjustment. Transaction rule as in the receivables module: a writing method owns its transaction
// only when none was open.
#include "catalogs/nombresocio.h"
#include "core/generalutils.h"
#include "db/insert.h"
#include "organisation/bitacora.h"
#include "organisation/sparametros.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::receivables {

namespace {

// Thrown by traspasaRenglon when the settlement line, once locked, already reads 'TRA'. The throw
// leaves traspasarNDV before its commit, so one stale line stops the whole batch and not just
// itself.
constexpr const char* kConcurrencia =
    "Una o más liquidaciones ya han sido traspasadas desde otra sesión. \n\r"
    "Realice una nueva consulta para mostrar los datos actualizados.";
// Thrown by ajustarNDVTraspasada when facturadaOAplicada holds for the note, before anything has
// been written.
constexpr const char* kFacturadoOAplicado =
    "El documento seleccionado ya ha sido facturado o aplicado. No se puede ajustar";

// A row's text, a null as empty text.
std::string texto(const DataSource& ds, size_t i, std::string_view col) { return ds.cell(i, col).asString(); }
// A null reads as 0, so in the comparisons of this class a null key equals a 0 given by the
// caller. Where null and 0 must stay apart, as in the copied columns, the cell itself is passed on
// instead.
int entero(const DataSource& ds, size_t i, std::string_view col) {
    Value v = ds.cell(i, col);
    return v.isNull() ? 0 : v.asInt();
}
// A null flag counts as false, so a row without a value in "ajustada" is treated as not adjusted.
bool logico(const DataSource& ds, size_t i, std::string_view col) {
    Value v = ds.cell(i, col);
    return !v.isNull() && v.asBool();
}
// Amounts at the four decimals the transfer keeps.
Value fijo(const DataSource& ds, size_t i, std::string_view col) {
    Value v = ds.cell(i, col);
    // A null stays null and does not turn into an amount of zero, so a figure absent from the row
    // reaches the insert as absent. Arithmetic on the result has to deal with null itself, as the
    // subtotal in traspasaRenglon does for the iva.
    return v.isNull() ? Value() : Value(v.asCurrency());
}
// '1' selects producto_id, litros and precio; any other value, null included, selects
// otro_producto_id and its own columns. The SQL of pendientes makes the same split, and
// traspasados rebuilds the code from whether producto_id is null, so the three have to agree.
bool esCombustible(const DataSource& ds, size_t i) { return texto(ds, i, "tipo_captura") == "1"; }
// The result is spliced into SQL as a column name, not bound as a value, so it must remain one of
// these two literals.
const char* columnaProducto(bool combustible) { return combustible ? "producto_id" : "otro_producto_id"; }

// The shortest general float form of the log texts.
std::string numero(double v) { return Value(v).asString(); }

// Both parts of the listing: closed is "on or before the company's receivables closing"; a closing
// row without a branch covers every branch.
std::string cerrado(std::string_view fecha, std::string_view empresa, std::string_view sucursal) {
    // The arguments are SQL expressions pasted into the text, so pass column names and not values.
    // With a latest closing of 31 March, a note of 31 March is closed and one of 1 April is open.
    // Where no closing row matches, max gives null, the comparison is null, and coalesce turns
    // that into false, that is, open.
    return "coalesce(" + std::string(fecha) + " <= (select max(ci.fecha) from cierres ci where ci.modulo = 'CXC' "
           "and ci.empresa_id = " + std::string(empresa) + " and (ci.sucursal_id is null or ci.sucursal_id = " +
           std::string(sucursal) + ")), false)";
}

// $1 fecIni, $2 fecFin, $3 customer key (0: all), $4 company, $5 branch (0: all), $6 the JARR value.
std::string pendientes() {
    // Settlement lines still waiting to be transferred. The columns must keep the order and
    // compatible types of traspasados, because the "TD" listing joins both with union all, which
    // matches by position and not by name. The catalogue joins are left joins, so a line with a
    // missing product or branch is still listed; a customer filter in $3 does drop lines whose
    // customer is not found. "is distinct from $6" keeps lines whose condicion_pago is null, which
    // a plain <> would lose.
    return "select lv.fecha::date as fecha, lv.sucursal_id as sucursal_empresa_id, s.nombre as sucursal_empresa_nombre, "
           "cs.clave as sucursal, cs.nombre as sucursal_nombre, " + catalogs::nombreCoalescido("c") +
           " as nombre_comercial, c.clave as cliente_clave, lv.serie, lv.ticket as folio, lv.estatusdocto as concepto, "
           "case when lv.tipo_captura = '1' then p.descripcion else po.descripcion end as descripcion, "
           "lv.importe, lv.estatuscxc as estatus, 'S'::text as ver_en_grid, not " +
           cerrado("lv.fecha", "lv.empresa_id", "lv.sucursal_id") + " as seleccion, "
           "lv.liquidacion_id, lv.renglon, lv.producto_id, lv.otro_producto_id, lv.cliente_id, "
           "lv.tipo_captura::text as tipo_captura, "
           "(case when lv.tipo_captura = '1' then lv.precio else lv.precio_otro_producto end)::float8 as precio, "
           "(case when lv.tipo_captura = '1' then lv.litros else lv.cantidad end)::float8 as cantidad, "
           "lv.sucursal_cliente_id as cliente_sucursal_id, lv.precio::numeric as precio_unitario, "
           "lv.fac_precio_unitario::numeric as precio_unitario_siva, lv.fac_iva::numeric as iva, "
           "lv.fac_ieps::numeric as ieps, lv.fac_subtotal::numeric as subtotal, lv.fac_porc_iva::numeric as porc_iva, "
           "lv.cuota_ieps::numeric as cuota_ieps, 0 as docto_id, false as ajustada, c.cc_cred_dias as dias_credito, "
           "pc.concepto_credito_id, lv.precio_descto::numeric as precio_descto, lv.despachador_id, "
           "0 as documento_cxc_id, 'NO'::text as facturado, " +
           cerrado("lv.fecha", "lv.empresa_id", "lv.sucursal_id") + " as cxc_cerrado, true as seleccionable, "
           "'P'::varchar as cc_estatus, lv.empresa_id as cc_empresa_id, e.razon_social as cc_empresa_descripcion, "
           "lv.sucursal_id as cc_sucursal_id, s.nombre as cc_sucursal_descripcion, 'N'::text as tpv_conciliado, "
           "left(case when lv.tipo_captura = '1' then p.claveprodserv else po.claveprodserv end, 15)::varchar "
           "as claveprodserv, left(um.claveunidadmedida, 15)::varchar as claveunidadmedida, "
           "tc.descripcion as cartera_descripcion, lv.referencia_socio "
           "from liquidaciones_ventas lv "
           "left join clientes c on c.cliente_id = lv.cliente_id and c.empresa_id = lv.empresa_id "
           "left join tipos_cartera tc on tc.tipo_cartera_id = c.tipo_cartera_id "
           "left join clientes_sucursales cs on cs.cliente_id = lv.cliente_id and cs.empresa_id = lv.empresa_id "
           "and cs.sucursal_id = lv.sucursal_cliente_id "
           "left join sucursales s on s.sucursal_id = lv.sucursal_id "
           "left join empresas e on e.empresa_id = lv.empresa_id "
           "left join productos p on p.producto_id = lv.producto_id "
           "left join productos_otros po on po.otro_producto_id = lv.otro_producto_id "
           "left join unidades_medida um on um.unidad_medida_id = "
           "case when lv.tipo_captura = '1' then p.unidad_medida_id else po.unidad_medida_id end "
           "left join pagos_conceptos pc on pc.pago_concepto_id = lv.pago_concepto_id and pc.empresa_id = lv.empresa_id "
           "where lv.estatuscxc = 'PTR' and lv.corte_aplicado = 'SI' and lv.fecha between $1::date and $2::date "
           "and lv.condicion_pago is distinct from $6 and lv.empresa_id = $4 "
           "and ($5 = 0 or lv.sucursal_id = $5) and ($3 = 0 or c.clave = $3)";
}

// Notes already in receivables, in the same column layout as pendientes and with the same $1 to
// $5. Keeping tipo 'C' leaves out the 'A' entries that ajustarNDVTraspasada writes. When that
// method moves a note to another customer, the old note gets docto_actual 'N' with estatus 'AJU'
// and drops out here, while the replacement with 'S' appears. An invoice link with a null estatus
// counts as standing, because null is distinct from 'CAN'.
std::string traspasados() {
    return "select d.fecha::date as fecha, d.sucursal_id as sucursal_empresa_id, s.nombre as sucursal_empresa_nombre, "
           "cs.clave as sucursal, cs.nombre as sucursal_nombre, " + catalogs::nombreCoalescido("c") +
           " as nombre_comercial, c.clave as cliente_clave, d.serie, d.folio, d.estatus as concepto, "
           "coalesce(p.descripcion, po.descripcion) as descripcion, d.importe, d.estatus, 'S'::text as ver_en_grid, "
           "false as seleccion, d.liquidacion_id, d.renglon, d.producto_id, d.otro_producto_id, d.cliente_id, "
           "case when d.producto_id is null then '2' else '1' end as tipo_captura, d.precio_unitario::float8 as precio, "
           "d.cantidad::float8 as cantidad, d.cliente_sucursal_id, d.precio_unitario, d.precio_unitario_siva, d.iva, "
           "d.ieps, d.subtotal, d.porc_iva, d.cuota_ieps, d.documento_cxc_id as docto_id, false as ajustada, "
           "c.cc_cred_dias as dias_credito, d.concepto_credito_id, d.precio_unitario_siva as precio_descto, "
           "d.despachador_id, d.documento_cxc_id, "
           "case when exists (select 1 from facturas_clientes_documentos fd where fd.documento_id = d.documento_cxc_id "
           "and fd.estatus is distinct from 'CAN') then 'SI' else 'NO' end as facturado, " +
           cerrado("d.fecha", "d.empresa_id", "d.sucursal_id") + " as cxc_cerrado, false as seleccionable, "
           "d.cc_estatus, d.cc_empresa_id, ce.razon_social as cc_empresa_descripcion, d.cc_sucursal_id, "
           "cs2.nombre as cc_sucursal_descripcion, "
           "case when exists (select 1 from tpv_reembolsos_rel r where r.documento_cxc_id = d.documento_cxc_id "
           "and r.empresa_id = d.empresa_id and r.estatus = 'AC') then 'S' else 'N' end as tpv_conciliado, "
           "d.claveprodserv, d.claveunidadmedida, tc.descripcion as cartera_descripcion, d.referencia_socio "
           "from documentos_cxc d "
           "left join clientes c on c.cliente_id = d.cliente_id and c.empresa_id = d.empresa_id "
           "left join tipos_cartera tc on tc.tipo_cartera_id = c.tipo_cartera_id "
           "left join clientes_sucursales cs on cs.cliente_id = d.cliente_id and cs.empresa_id = d.empresa_id "
           "and cs.sucursal_id = d.cliente_sucursal_id "
           "left join sucursales s on s.sucursal_id = d.sucursal_id "
           "left join empresas ce on ce.empresa_id = d.cc_empresa_id "
           "left join sucursales cs2 on cs2.sucursal_id = d.cc_sucursal_id "
           "left join productos p on p.producto_id = d.producto_id "
           "left join productos_otros po on po.otro_producto_id = d.otro_producto_id "
           "where d.estatus_origen in ('CAJA', 'AJUSTE') and d.fecha between $1::date and $2::date "
           "and d.empresa_id = $4 and d.tipo = 'C' and (d.docto_actual = 'S' or (d.docto_actual = 'N' and d.estatus = 'FAC')) "
           "and d.liquidacion_id is not null and ($5 = 0 or d.sucursal_id = $5) and ($3 = 0 or c.clave = $3)";
}

// Paid (its balance differs from its amount while current) or covered by an invoice that stands.
bool facturadaOAplicada(db::Connection& c, int documento) {
    // A current note with importe 500 and saldo 300 is true through the first part; with both at
    // 500 it depends on the invoices. The balance test looks at current notes alone, while the
    // invoice test ignores docto_actual, so a replaced note that is still invoiced also answers
    // true. A key found in neither table gives false.
    return c.value<bool>(
        "select exists (select 1 from documentos_cxc where documento_cxc_id = $1 and docto_actual = 'S' "
        "and importe is distinct from saldo) "
        "or exists (select 1 from facturas_clientes_documentos where documento_id = $1 "
        "and estatus is distinct from 'CAN')",
        documento);
}

}  // namespace

// The listing supplies rows that the client sends back: traspasarNDV turns settlement lines from
// 'PTR' to 'TRA' and creates one note for each, and ajustarNDVTraspasada later changes such a
// note, reading its former figures from the listing's rows. liquidaciones_ventas and
// documentos_cxc carry the shared state and must change together, hence one transaction per
// writing call. The public methods run inside guarded, while the private parameter, status and log
// helpers use prefixed, so their errors pass through the public method that called them.
class TdmTraspasosCredito final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // estatusCxC picks the halves of the listing: "PTR" pending, "TRA" transferred, "TD" both. A
    // sucursal of 0 covers every branch and a claveCte of 0 every customer.
    Dataset obtenerTraspasosCredito(const DateTime& fecIni, const DateTime& fecFin, const std::string& estatusCxC,
                                    int claveCte, int empresa, int sucursal, int /*usuario_id*/) {
        return guarded("TdmTraspasosCredito.obtenerTraspasosCredito ", [&] {
            std::string jarreo = obtenerParametro("JARR", empresa);
            std::string sql;
            if (estatusCxC == "PTR") {
                // Zero switches off the "$3 = 0 or c.clave = $3" test. This holds for "PTR" alone:
                // "TD" keeps the given claveCte, so both of its halves are filtered by customer.
                claveCte = 0;  // the pending listing shows every customer
                sql = pendientes();
            } else if (estatusCxC == "TRA") {
                sql = traspasados();
            } else if (estatusCxC == "TD") {
                // Both halves read the same $1 to $5, so one parameter list serves them. The
                // ordering is put on an outer select further down so that it applies to the joined
                // rows, not to one half.
                sql = pendientes() + " union all " + traspasados();
            } else {
                // An unknown code is refused, since sql would otherwise still be empty at this
                // point.
                throw Error("Estatus de consulta no válido: " + estatusCxC);
            }
            // Lines of one day keep their settlement order.
            sql = "select * from (" + sql + ") t order by fecha, liquidacion_id, renglon";
            // The order here is the numbering $1 to $5 used in the SQL text, so a change in one
            // has to be made in the other.
            db::Params params{db::toParam(fecIni.date()), db::toParam(fecFin.date()), db::toParam(claveCte),
                              db::toParam(empresa), db::toParam(sucursal)};
            // PostgreSQL refuses a statement that is given more parameters than it refers to, so
            // $6 may be added just when the pendientes text is part of the query.
            if (estatusCxC != "TRA") params.push_back(db::toParam(jarreo));  // only the pending lines read it
            return Dataset(std::make_shared<const db::Result>(db().run(sql, params)));
        });
    }

    // All lines go in one transaction: an error in any of them leaves before the commit, so a
    // batch is transferred whole or not at all. ajustes may be null, which means no line comes
    // with an adjustment; documentos may not.
    void traspasarNDV(const Dataset& documentos, const Dataset& ajustes, int usuarioId) {
        guarded("Error en TdmTraspasosCredito.traspasarNDV ", [&] {
            if (!documentos) throw Error("No se recibieron los documentos a traspasar.");
            db::Transaction tx(db());
            const DataSource& d = *documentos;
            for (size_t i = 0; i < d.rowCount(); ++i) traspasaRenglon(d, i, ajustes.get(), usuarioId);
            tx.commit();
        });
    }

    // Date of the oldest line still to be transferred. The conditions on estatuscxc,
    // corte_aplicado and condicion_pago repeat those of pendientes and must follow them, or the
    // date would point at lines the listing does not show.
    DateTime obtenerFechaMenorNDVPTR(int empresa_id, int sucursal_id) {
        return guarded("Error en TdmTraspasosCredito.obtenerFechaMenorNDVPTR ", [&] {
            std::string jarreo = obtenerParametro("JARR", empresa_id);
            auto f = db().value<std::optional<Date>>(
                "select min(fecha) from liquidaciones_ventas where empresa_id = $1 and estatuscxc = 'PTR' "
                "and corte_aplicado = 'SI' and condicion_pago is distinct from $3 and ($2 = 0 or sucursal_id = $2)",
                empresa_id, sucursal_id, jarreo);
            // min over no rows still returns one row holding null, so a company with nothing
            // pending yields an empty DateTime and not an error.
            return f ? DateTime::fromDate(*f) : DateTime{};
        });
    }

    // Changes a transferred note in one of two ways. With the same customer the note is updated in
    // place and keeps its key. With a new customer the old note is retired, an 'A' entry is
    // written beside it, and a fresh note with its own key carries the new figures. In both cases
    // the former figures go to ajustes first and the settlement line follows the change.
    // empresa_id and cliente_id describe the note as it stands now, not as it will be.
    void ajustarNDVTraspasada(int empresa_id, int cliente_id, int sucursal_id, int nuevo_sucursal_cliente,
                              const std::string& nuevo_producto, int nuevo_cliente_id, int documento_cxc_id,
                              const DateTime& fecha, const std::string& tipo, const std::string& nuevo_folio,
                              const std::string& claveSucursal, double nuevo_iva, double nuevo_ieps,
                              double nuevo_subtotal, double nuevo_porc_iva, double nuevo_precio_unitario,
                              double nuevo_cuota_ieps, double nuevo_cantidad, double nuevo_importe,
                              const Dataset& infDatos, int usuarioID, const std::string& referencia_socio,
                              bool ajusteMasivo) {
        guarded("Error en TdmTraspasosCredito.ajustarNDVTraspasada ", [&] {
            // The rows of obtenerTraspasosCredito.
            requireKnownColumns(
                infDatos, "infDatos",
                {"fecha", "sucursal_empresa_id", "sucursal_empresa_nombre", "sucursal", "sucursal_nombre",
                 "nombre_comercial", "cliente_clave", "serie", "folio", "concepto", "descripcion", "importe", "estatus",
                 "ver_en_grid", "seleccion", "liquidacion_id", "renglon", "producto_id", "otro_producto_id",
                 "cliente_id", "tipo_captura", "precio", "cantidad", "cliente_sucursal_id", "precio_unitario",
                 "precio_unitario_siva", "iva", "ieps", "subtotal", "porc_iva", "cuota_ieps", "docto_id", "ajustada",
                 "dias_credito", "concepto_credito_id", "precio_descto", "despachador_id", "documento_cxc_id",
                 "facturado", "cxc_cerrado", "seleccionable", "cc_estatus", "cc_empresa_id", "cc_empresa_descripcion",
                 "cc_sucursal_id", "cc_sucursal_descripcion", "tpv_conciliado", "claveprodserv", "claveunidadmedida",
                 "cartera_descripcion", "referencia_socio"});
            const DataSource* datos = infDatos.get();
            size_t r = datos ? datos->rowCount() : 0;
            // r starts at the row count as a "not found" mark, and the last loop condition ends
            // the search at the first hit: with 5 rows and a match at index 2, r goes from 5 to 2.
            // Both the note and the customer must match, so a row that names another customer is
            // not taken.
            for (size_t i = 0; datos && i < datos->rowCount() && r == datos->rowCount(); ++i)
                if (entero(*datos, i, "documento_cxc_id") == documento_cxc_id && entero(*datos, i, "cliente_id") == cliente_id)
                    r = i;
            // Returning as if adjusted would report a failure as success.
            const std::string noEncontrado = "No se encontró el documento (" + std::to_string(documento_cxc_id) +
                                             ") del cliente (" + std::to_string(cliente_id) +
                                             ") en los datos de la consulta.";
            // The null test has to come first, since the row count is read through the same
            // pointer.
            if (!datos || r == datos->rowCount()) throw Error(noEncontrado);
            const DataSource& row = *datos;

            // nuevo_producto holds the key, a dash and the description. Only the first dash splits
            // it: "125-ACEITE 15W-40" gives key 125 and description "ACEITE 15W-40". Without a
            // dash the key text is left empty, not set to the whole string.
            size_t guion = nuevo_producto.find('-');
            std::string idTexto = nuevo_producto.substr(0, guion == std::string::npos ? 0 : guion);
            std::vector<int32_t> ids = parseIdList(idTexto);
            // Exactly one key is needed because ids[0] is read next and becomes the product of the
            // note.
            if (ids.size() != 1) throw Error("'" + idTexto + "' no es un valor entero válido");
            int productoNuevo = ids[0];
            std::string descripcionNueva = guion == std::string::npos ? "" : nuevo_producto.substr(guion + 1);

            // Opened after the rows and the product text have been checked, so bad arguments are
            // refused before any lock is taken.
            db::Transaction tx(db());
            // The note of the call's company and customer, locked: adjustments of one note run one after the other.
            if (!db().value<std::optional<int32_t>>("select documento_cxc_id from documentos_cxc where documento_cxc_id = $1 "
                                                    "and " + sameCompany("empresa_id", 2) + " and cliente_id = $3 for update",
                                                    documento_cxc_id, empresa_id, cliente_id))
                throw Error(noEncontrado);
            // Comes after the row lock on purpose. Once the lock is held no other transaction can
            // change importe or saldo of this note until this one ends, so the answer about its
            // balance still holds when the updates below run.
            if (facturadaOAplicada(db(), documento_cxc_id)) throw Error(kFacturadoOAplicado);
            // The unit price without VAT divides by the quantity.
            if (Currency::fromDouble(nuevo_cantidad) == Currency{}) throw Error("La cantidad nueva no puede ser cero.");

            // The kind of product comes from the listing row, and the new product is written to
            // that same column. An adjustment can therefore swap one product for another of its
            // kind, but does not move a note between producto_id and otro_producto_id.
            bool combustible = esCombustible(row, r);
            const char* colProducto = columnaProducto(combustible);
            // Keeps the note as it was: customer, branch, folio, quantity and amounts are the
            // former ones from the listing row, while fecha, tipo and sucursal_id come from the
            // call. None of the nuevo_ values belong here.
            db::Insert("ajustes")
                .value("empresa_id", empresa_id)
                .value("cliente_id", cliente_id)
                .value("sucursal_cliente_id", row.cell(r, "cliente_sucursal_id"))
                .value("liquidacion_id", row.cell(r, "liquidacion_id"))
                .value("renglon", row.cell(r, "renglon"))
                .value("serie", texto(row, r, "serie"))
                .value("folio", texto(row, r, "folio"))
                .value("cantidad", fijo(row, r, "cantidad"))
                .value("importe", fijo(row, r, "importe"))
                .value("estatus", texto(row, r, "estatus"))
                .value("precio_unitario", fijo(row, r, "precio_unitario"))
                .value(colProducto, row.cell(r, colProducto))
                .value("fecha", fecha.date(), "date")
                .value("tipo", tipo)
                .value("sucursal_id", sucursal_id)
                .value("documento_cxc_id", documento_cxc_id)
                .exec(db());
            // The settlement line takes the new customer, customer branch, folio and partner
            // reference, but its quantities and amounts are not touched; the new figures live in
            // the note. estatuscxc is left alone too, so the line does not return to the pending
            // listing.
            db().exec("update liquidaciones_ventas set estatusdocto = 'AJU', cliente_id = $3, ticket = $4, "
                      "sucursal_cliente_id = $5, referencia_socio = $6 where liquidacion_id = $1 and renglon = $2",
                      row.cell(r, "liquidacion_id"), row.cell(r, "renglon"), nuevo_cliente_id, nuevo_folio,
                      nuevo_sucursal_cliente, referencia_socio);

            // The new figures, exact as the transfer stores them ($1 … $11).
            db::Params nuevos{db::toParam(Currency::fromDouble(nuevo_importe)),
                              db::toParam(Currency::fromDouble(nuevo_cantidad)),
                              db::toParam(nuevo_sucursal_cliente),
                              db::toParam(Currency::fromDouble(nuevo_iva)),
                              db::toParam(Currency::fromDouble(nuevo_ieps)),
                              db::toParam(Currency::fromDouble(nuevo_subtotal)),
                              db::toParam(Currency::fromDouble(nuevo_porc_iva)),
                              db::toParam(Currency::fromDouble(nuevo_cuota_ieps)),
                              db::toParam(Currency::fromDouble(nuevo_precio_unitario)),
                              db::toParam(nuevo_folio),
                              db::toParam(descripcionNueva)};
            // Appends to a copy of the shared values, so the first extra is $12. As figuras ends
            // with the product column set to $12, the new product must come first in every call;
            // what follows is numbered from $13.
            auto mas = [&](std::initializer_list<db::Param> extra) {
                db::Params p = nuevos;
                p.insert(p.end(), extra);
                return p;
            };
            // Shared by both branches. saldo is set equal to importe, which leaves the note unpaid
            // and is acceptable because a note with a differing balance was refused above. A
            // subtotal of 100 over a quantity of 3 stores 33.3333 as the price without VAT; this
            // division is why a zero quantity is refused earlier. The casts on $10 give the
            // parameter one type, since the first branch also uses it in a concatenation.
            const std::string figuras =
                "importe = $1, saldo = $1, cantidad = $2, cliente_sucursal_id = $3, iva = $4, ieps = $5, subtotal = $6, "
                "porc_iva = $7, cuota_ieps = $8, precio_unitario = $9, precio_unitario_siva = round($6 / $2, 4), "
                "folio = $10::text, descripcion_producto = $11::text, " + std::string(colProducto) + " = $12";

            // These defaults describe the update in place: the same note going from 'TRA' to
            // 'AJU'. The branch for a new customer and the mass adjustment replace them.
            int documentoLog = documento_cxc_id;
            std::string anteriorLog = "TRA", actualLog = "AJU";
            if (cliente_id == nuevo_cliente_id) {
                // docto_actual is not among the columns set, so the note stays the current one and
                // can be listed and adjusted again. The extras are $12 product, $13 customer, $14
                // partner reference and $15 the key.
                db().run("update documentos_cxc set " + figuras + ", ajustado = true, estatus = 'AJU', "
                         "referencia = 'REF' || $10::text, cliente_id = $13, tipo_movto = 'AJUST', referencia_socio = $14 "
                         "where documento_cxc_id = $15",
                         mas({db::toParam(productoNuevo), db::toParam(nuevo_cliente_id), db::toParam(referencia_socio),
                              db::toParam(documento_cxc_id)}));
            } else {
                // Must run before the copies below, which are taken from this very row. They
                // inherit the new referencia_socio from here, as figuras does not set it. They
                // also inherit the retired flags, which is why the fresh note has to name
                // docto_actual, facturable, aplicable and ajustado again. With docto_actual 'N',
                // the lookup by settlement line in NDVFacturada_o_aplicada passes over this row.
                db().exec("update documentos_cxc set ajustado = true, estatus = 'AJU', tipo_movto = 'AJUST', "
                          "docto_actual = 'N', facturable = false, aplicable = false, referencia_socio = $2 "
                          "where documento_cxc_id = $1",
                          documento_cxc_id, referencia_socio);
                // A copy of every column but those named; lateral, so that the key is drawn once.
                db().exec("insert into documentos_cxc select c.* from documentos_cxc d cross join lateral "
                          "jsonb_populate_record(d, jsonb_build_object("
                          "'documento_cxc_id', nextval('documentos_cxc_documento_cxc_id_seq'), 'tipo', 'A', "
                          "'descripcion', 'ABONO POR AJUSTE DE NDV ' || coalesce(d.referencia, ''), 'estatus', 'AJU', "
                          "'docto_actual', 'N', 'tipo_movto', 'AJUST', 'facturable', false, 'aplicable', false, "
                          "'ajustado', true)) c where d.documento_cxc_id = $1",
                          documento_cxc_id);
                // Drawn here and not inside the insert, because the key is needed again for the
                // update that follows and for the log. The 'A' entry above draws its own key in
                // SQL, as nothing refers to it afterwards.
                int nuevo = static_cast<int>(db::nextSequence(db(), "documentos_cxc_documento_cxc_id_seq"));
                if (nuevo == 0) throw Error("No se pudo obtener el id del documento.");
                // Starts the fresh note as a copy of the retired one, so columns not named here,
                // such as the settlement line and the dates, carry over. The named ones turn it
                // back into a current note that can be invoiced and paid, under the new customer.
                db().exec("insert into documentos_cxc select c.* from documentos_cxc d cross join lateral "
                          "jsonb_populate_record(d, jsonb_build_object("
                          "'documento_cxc_id', $1::integer, 'cliente_id', $2::integer, 'estatus', 'TRA', "
                          "'docto_actual', 'S', 'tipo_movto', 'TRASP', 'facturable', true, 'aplicable', true, "
                          "'ajustado', false)) c where d.documento_cxc_id = $3",
                          nuevo, nuevo_cliente_id, documento_cxc_id);
                // The copy still holds the old amounts, folio and product, so the new figures are
                // laid over it. Here $13 is the key of the fresh note, not the customer as in the
                // other branch.
                db().run("update documentos_cxc set " + figuras + " where documento_cxc_id = $13",
                         mas({db::toParam(productoNuevo), db::toParam(nuevo)}));
                // The log entry belongs to the fresh note, which had no earlier status: from empty
                // to 'TRA'.
                documentoLog = nuevo;
                anteriorLog = "";
                actualLog = "TRA";
            }

            std::string observaciones;
            // A mass change is logged against the note the caller named, even when a new customer
            // produced a fresh note. For example, with note 50 replaced by note 81, the entry is
            // filed under 50 with current status 'AJU'. The text speaks of the change of branch
            // alone.
            if (ajusteMasivo) {
                documentoLog = documento_cxc_id;
                // The previous status comes from the listing row: 'TRA' for a note not yet
                // adjusted, and 'AJU' for every other value.
                anteriorLog = texto(row, r, "estatus") == "TRA" ? "TRA" : "AJU";
                actualLog = "AJU";
                observaciones = "Cambio de sucursal de socio de notas, de la sucursal " + texto(row, r, "sucursal") +
                                " a la sucursal " + claveSucursal;
            } else {
                // The former values come from the listing row the client sent, not from the table,
                // which the updates above have already changed.
                observaciones = cambios(row, r, cliente_id, nuevo_cliente_id, nuevo_sucursal_cliente, claveSucursal,
                                        nuevo_cantidad, nuevo_precio_unitario, nuevo_importe, nuevo_folio);
            }
            // Placed before the commit, so a failure while logging also keeps the adjustment from
            // being committed.
            RegistraBitacora("CXC", empresa_id, sucursal_id, documentoLog, anteriorLog, actualLog, usuarioID,
                             observaciones);
            tx.commit();
        });
    }

    // Finds the note through its settlement line. Several notes can share a line after a change of
    // customer, so the current one is taken, and the highest key if more than one is current.
    bool NDVFacturada_o_aplicada(int liquidacion_id, int renglon) {
        return guarded("Error en TdmTraspasosCredito.NDVFacturada_o_aplicada", [&] {
            auto doc = db().value<std::optional<int32_t>>(
                "select documento_cxc_id from documentos_cxc where liquidacion_id = $1 and renglon = $2 "
                "and docto_actual = 'S' order by documento_cxc_id desc limit 1",
                liquidacion_id, renglon);
            // A line without a current note gives false: nothing of it has been invoiced or paid,
            // and the second test is not run.
            return doc && facturadaOAplicada(db(), *doc);
        });
    }

    // Takes the key of the note directly, so unlike the lookup by settlement line it can also be
    // asked about a note that is no longer current.
    bool fntNDVFacturada_o_aplicada(int documentoID) {
        return guarded("Error en TdmTraspasosCredito.fntNDVFacturada_o_aplicada",
                       [&] { return facturadaOAplicada(db(), documentoID); });
    }

private:
    // Transfers one line: inserts the note and logs it, locks and marks the settlement line, then
    // stores the adjustment that belongs to it, if there is one. It relies on the transaction
    // opened by traspasarNDV. The note is inserted before the line is checked, so outside a
    // transaction a refused line would leave its note behind, and the row lock would not last
    // beyond its own query.
    void traspasaRenglon(const DataSource& d, size_t i, const DataSource* ajustes, int usuarioId) {
        // Drawn beforehand because the insert, the log entry and the link written to the
        // settlement line share it. A sequence does not take numbers back, so a batch that fails
        // leaves gaps in the keys.
        int id = static_cast<int>(db::nextSequence(db(), "documentos_cxc_documento_cxc_id_seq"));
        bool combustible = esCombustible(d, i);
        bool ajustada = logico(d, i, "ajustada");
        const char* colProducto = columnaProducto(combustible);
        int empresa = entero(d, i, "empresa_id"), sucursal = entero(d, i, "sucursal_id");
        int liquidacion = entero(d, i, "liquidacion_id"), renglon = entero(d, i, "renglon");
        std::string serie = texto(d, i, "serie");

        // Copied as they come, nulls included. Each name is both a column of the received rows and
        // a column of documentos_cxc, so adding one here requires the caller to send it too.
        static const char* const kCopiadas[] = {
            "cliente_id", "empresa_id", "fecha", "fecha_vencimiento", "descripcion", "concepto_credito_id", "tipo",
            "impresion", "estatus_origen", "interno", "liquidacion_id", "renglon", "sucursal_id", "docto_actual",
            "folio", "cliente_sucursal_id", "descripcion_producto", "despachador_id", "cc_estatus", "cc_empresa_id",
            "cc_sucursal_id", "claveprodserv", "claveunidadmedida", "referencia_socio"};
        // Amounts that pass through fijo, so they are stored as exact decimals and not as the
        // floating point value a row may hold. subtotal is left out because it is worked out
        // below.
        static const char* const kFijas[] = {"importe", "saldo", "iva", "ieps", "cantidad", "precio_unitario",
                                             "precio_unitario_siva", "porc_iva", "cuota_ieps"};
        db::Insert documento("documentos_cxc");
        documento.value("documento_cxc_id", id);
        for (const char* c : kCopiadas) documento.value(c, d.cell(i, c));
        for (const char* c : kFijas) documento.value(c, fijo(d, i, c));
        // Just one of the two product columns is set. traspasados depends on this: it reads a null
        // producto_id as tipo_captura '2'.
        documento.value(colProducto, d.cell(i, colProducto));
        documento.value("referencia", "REF" + texto(d, i, "referencia"));
        Value iva = fijo(d, i, "iva");
        // Subtracts in whole currency units, which avoids floating point error: an importe of 116
        // with an iva of 16 gives 100. A null iva counts as zero and leaves 116. The ieps is not
        // subtracted, so it stays inside the subtotal.
        documento.value("subtotal", Currency::fromUnits(fijo(d, i, "importe").asCurrency().units() -
                                                        (iva.isNull() ? 0 : iva.asCurrency().units())));
        // Decided by the flag in the document's own row, not by whether a matching row exists in
        // ajustes.
        documento.value("estatus", ajustada ? "AJU" : "TRA");
        documento.value("ajustado", ajustada);
        documento.expr("fecha_movto", "cast({} as date)", d.cell(i, "fecha_movto"));
        documento.value("tipo_movto", "TRASP");
        documento.value("aplicable", true);
        // A note with a series can be invoiced outright. Without one the credit concept decides,
        // and the subquery gives null when no concept matches. The serie column is then left out
        // of the insert altogether.
        if (!serie.empty()) {
            documento.value("serie", serie);
            documento.value("facturable", true);
        } else {
            documento.expr("facturable", "(select cc.facturable from conceptos_credito cc where cc.concepto_credito_id = {})",
                           d.cell(i, "concepto_credito_id"));
        }
        // Taken from the database server's date, not from the clock of the caller.
        documento.expr("fecha_generacion", "current_date");
        documento.exec(db());
        // obtenerEstatusDoc reads the status back from the table, so this has to follow the
        // insert; before it there would be no row and the log would show an empty status.
        RegistraBitacora("CXC", empresa, sucursal, id, "", obtenerEstatusDoc(empresa, id), usuarioId, "");

        // The lock makes two transfers of one line wait for each other, so the second sees the first.
        auto estatus = db().value<std::optional<std::string>>(
            "select estatuscxc from liquidaciones_ventas where liquidacion_id = $1 and renglon = $2 for update",
            liquidacion, renglon);
        // By now the note has been inserted and logged. Throwing here is still enough, because it
        // skips the commit in traspasarNDV that would make them last.
        if (estatus == "TRA") throw Error(kConcurrencia);
        // Setting estatuscxc to 'TRA' removes the line from the pending listing and is what the
        // check above finds on a second attempt. Customer, customer branch and partner reference
        // are taken from the document, so the settlement line agrees with its note if the user
        // changed them before the transfer.
        db().exec("update liquidaciones_ventas set estatuscxc = 'TRA', estatusdocto = $3, cliente_id = $4, "
                  "sucursal_cliente_id = $5, referencia_socio = $6 where liquidacion_id = $1 and renglon = $2",
                  liquidacion, renglon, ajustada ? "AJU" : "CAR", d.cell(i, "cliente_id"),
                  d.cell(i, "cliente_sucursal_id"), d.cell(i, "referencia_socio"));
        // Filed under module "LIQ" with the settlement's key, so the line number has to go in the
        // text to tell which line was moved.
        RegistraBitacora("LIQ", empresa, sucursal, liquidacion, "", "TRA", usuarioId,
                         "TRASPASO:  Renglón: " + std::to_string(renglon));
        // The key of the note is written back to the line just when the row asks for it; a null
        // flag counts as no.
        if (logico(d, i, "en_liquidacion"))
            db().exec("update liquidaciones_ventas set documento_cxc = $3 where liquidacion_id = $1 and renglon = $2",
                      liquidacion, renglon, id);

        // Without adjustments the transfer of the line is already complete.
        if (!ajustes) return;
        const DataSource& a = *ajustes;
        for (size_t j = 0; j < a.rowCount(); ++j) {
            // The pair of settlement and line number ties an adjustment to its document.
            // traspasarNDV hands the whole ajustes set to each line, so rows of other lines are
            // skipped here.
            if (entero(a, j, "liquidacion_id") != liquidacion || entero(a, j, "renglon") != renglon) continue;
            // The values come from the adjustment row, but the product column is chosen by the
            // kind of the document, so the adjustment row must carry its product in that same
            // column.
            db::Insert("ajustes")
                .value("empresa_id", a.cell(j, "empresa_id"))
                .value("cliente_id", a.cell(j, "cliente_id"))
                .value("sucursal_cliente_id", a.cell(j, "sucursal_cliente_id"))
                .value("liquidacion_id", a.cell(j, "liquidacion_id"))
                .value("renglon", a.cell(j, "renglon"))
                .expr("fecha", "cast({} as date)", a.cell(j, "fecha"))
                .value("serie", a.cell(j, "serie"))
                .value("folio", a.cell(j, "folio"))
                .value("tipo", a.cell(j, "tipo"))
                .value("cantidad", fijo(a, j, "cantidad"))
                .value("importe", fijo(a, j, "importe"))
                .value("estatus", a.cell(j, "estatus"))
                .value("sucursal_id", a.cell(j, "sucursal_id"))
                .value("precio_unitario", fijo(a, j, "precio_unitario"))
                .value(colProducto, a.cell(j, colProducto))
                .exec(db());
            // Must come after the update that marks the transfer, since that one sets estatusdocto
            // to 'CAR' when the document is not flagged as adjusted and would overwrite this
            // 'AJU'.
            db().exec("update liquidaciones_ventas set estatusdocto = 'AJU' where liquidacion_id = $1 and renglon = $2",
                      liquidacion, renglon);
            // Turns null into 0 for the log text; the ajustes row inserted above keeps the null.
            auto real = [&](const char* col) { Value v = a.cell(j, col); return v.isNull() ? 0.0 : v.asDouble(); };
            RegistraBitacora("LIQ", entero(a, j, "empresa_id"), entero(a, j, "sucursal_id"),
                             entero(a, j, "liquidacion_id"), "", "AJU", usuarioId,
                             "AJUSTE:  Renglón: " + std::to_string(renglon) + ", Cantidad: " + numero(real("cantidad")) +
                                 ", Importe: " + numero(real("importe")));
            // One adjustment per line is stored: if the set holds two rows for the same settlement
            // and line, the first is used.
            break;
        }
    }

    // Builds the log text of a single adjustment by comparing the listing row with the new values,
    // one sentence for each difference. When nothing differs the result is empty, and the caller
    // still writes its log entry.
    std::string cambios(const DataSource& row, size_t r, int cliente, int nuevoCliente, int nuevaSucursal,
                        const std::string& claveSucursal, double cantidad, double precio, double importe,
                        const std::string& folio) {
        std::string s;
        auto real = [&](const char* col) { Value v = row.cell(r, col); return v.isNull() ? 0.0 : v.asDouble(); };
        // Compares as currency, so a difference too small to be stored is not reported: 0.1 + 0.2
        // and 0.3 differ as doubles but are equal here.
        auto difiere = [](double a, double b) { return Currency::fromDouble(a) != Currency::fromDouble(b); };
        // The comparison uses the branch keys, while the text shows the branch codes that users
        // see. A null branch in the row reads as 0.
        if (entero(row, r, "cliente_sucursal_id") != nuevaSucursal)
            s += "- Cambio de sucursal del cliente de la " + texto(row, r, "sucursal") + " a la " + claveSucursal + ".\r\n";
        if (cliente != nuevoCliente)
            s += "- Cambio de cliente, del " + std::to_string(cliente) + " al " + std::to_string(nuevoCliente) + ".\r\n";
        if (difiere(real("cantidad"), cantidad))
            s += "- Cambio en la cantidad del producto, de " + numero(real("cantidad")) + " a " + numero(cantidad) + ".\r\n";
        if (difiere(real("precio_unitario"), precio))
            s += "- Cambio en el precio unitario del producto, de " + numero(real("precio_unitario")) + " a " +
                 numero(precio) + ".\r\n";
        if (difiere(real("importe"), importe))
            s += "- Cambio en el importe de la nota de crédito, de " + numero(real("importe")) + " a " +
                 numero(importe) + ".\r\n";
        // Compared as text, so "0012" and "12" count as a change. This sentence has no line break
        // because it is the last one; a sentence added after it would need one before it.
        if (texto(row, r, "folio") != folio)
            s += "- Cambio de folio de la nota de crédito, de " + texto(row, r, "folio") + " a " + folio + ".";
        return s;
    }

    std::string obtenerParametro(const std::string& clave, int empresa_id) {
        return prefixed("Error en TdmTraspasosCredito.obtenerParametro.\r\n",
                        [&] { return organisation::parametroEmpresa(db(), settings(), empresa_id, clave); });
    }

    // Limited to the given company, so a key that belongs to another one yields an empty status,
    // the same as a key that does not exist.
    std::string obtenerEstatusDoc(int empresaId, int documentoId) {
        return prefixed("TdmTraspasosCredito.obtenerEstatusDoc", [&] {
            return db()
                .value<std::optional<std::string>>(
                    "select estatus from documentos_cxc where documento_cxc_id = $1 and " + sameCompany("empresa_id", 2),
                    documentoId, empresaId)
                .value_or("");
        });
    }

    // Single way to the log for notes ("CXC") and settlements ("LIQ"); documentoId is the key of
    // whichever the module names. The two status arguments are neighbouring strings, so swapping
    // them would compile unnoticed: previous first, current second. The designated initialisers
    // below must keep the order in which the struct declares its fields.
    void RegistraBitacora(const std::string& modulo, int empresaId, int sucursalId, int documentoId,
                          const std::string& estatusAnterior, const std::string& estatusActual, int usuarioId,
                          const std::string& observaciones) {
        prefixed("TdmTraspasosCredito.RegistraBitacora. ", [&] {
            organisation::registraBitacora(db(), {.empresa = empresaId, .usuario = usuarioId, .documento = documentoId,
                                                  .sucursal = sucursalId, .modulo = modulo,
                                                  .estatusAnterior = estatusAnterior, .estatusActual = estatusActual,
                                                  .observaciones = observaciones});
        });
    }
};

// Makes the public methods callable by name. The entries in braces describe the arguments by
// position, so adding, removing or moving a parameter in a method needs the same change in its
// list here. The method names are what clients call, and renaming one here breaks them even though
// the C++ code still compiles.
void publishTraspasosCredito(rpc::Registry& r) {
    r.module<TdmTraspasosCredito>("TdmTraspasosCredito")
        .method("obtenerTraspasosCredito", &TdmTraspasosCredito::obtenerTraspasosCredito,
                {"fecIni", "fecFin", to::nothing("estatusCxC"), to::nothing("claveCte"), to::company("empresa"), to::branch("sucursal"), to::user("usuario_id")})
        .method("traspasarNDV", &TdmTraspasosCredito::traspasarNDV, {to::rows("documentos", {{"liquidacion_id", "liquidaciones", "liquidacion_id"}, {"cliente_id", "clientes", "cliente_id"}}), to::rows("ajustes", {{"liquidacion_id", "liquidaciones", "liquidacion_id"}, {"cliente_id", "clientes", "cliente_id"}}), to::user("usuarioId")})
        .method("obtenerFechaMenorNDVPTR", &TdmTraspasosCredito::obtenerFechaMenorNDVPTR, {to::company("empresa_id"), to::branch("sucursal_id")})
        .method("ajustarNDVTraspasada", &TdmTraspasosCredito::ajustarNDVTraspasada,
                {to::company("empresa_id"), to::row("cliente_id", "clientes", "cliente_id"), to::customerBranch("sucursal_id"), to::customerBranch("nuevo_sucursal_cliente"), to::nothing("nuevo_producto"),
                 to::row("nuevo_cliente_id", "clientes", "cliente_id"), to::row("documento_cxc_id", "documentos_cxc", "documento_cxc_id"), "fecha", to::nothing("tipo"), to::nothing("nuevo_folio"), to::nothing("claveSucursal"), "nuevo_iva",
                 "nuevo_ieps", "nuevo_subtotal", "nuevo_porc_iva", "nuevo_precio_unitario", "nuevo_cuota_ieps",
                 "nuevo_cantidad", "nuevo_importe", to::nothing("infDatos"), to::user("usuarioID"), to::nothing("referencia_socio"), "ajusteMasivo"})
        .method("NDVFacturada_o_aplicada", &TdmTraspasosCredito::NDVFacturada_o_aplicada, {to::row("liquidacion_id", "liquidaciones", "liquidacion_id"), to::nothing("renglon")})
        .method("fntNDVFacturada_o_aplicada", &TdmTraspasosCredito::fntNDVFacturada_o_aplicada, {to::row("documentoID", "documentos_cxc", "documento_cxc_id")});
}

}  // namespace zf::receivables
