// Arrangement helpers of the journal tests, over those of the catalog and organisation tests.
#pragma once
#include <string>

#include "../catalogs/fixtures.h"
#include "testing.h"

namespace zf::test {

// No part of the system writes these rows: the journal-entry modules "VEN", "CXC" and "EMB" of "ZF"
// and "INV" of the shared "JX", as the database of an installation holds them.
inline void modulosPoliza() {
    // The ids are fixed and there is no conflict clause, so a second call on the same data would
    // insert the same rows again.
    test::sql().exec(R"(
        insert into aplicaciones.apl_modulos (modulo_id, descripcion, aplicacion_id)
        values ('ZFLIQ', 'LIQUIDACIONES', 'ZF'), ('ZFCXC', 'CUENTAS POR COBRAR', 'ZF'),
               ('ZFEMB', 'EMBARQUES', 'ZF'), ('JXINV', 'INVENTARIOS', 'JX'))");
    // Each journal module reaches its application through modulo_aplicacion_id, which names a row
    // inserted above: VEN leads to ZFLIQ and so to ZF, INV to JXINV and so to JX.
    test::sql().exec(R"(
        insert into modulos_polizas (modulo_id, descripcion, modulo_aplicacion_id)
        values ('VEN', 'VENTAS', 'ZFLIQ'), ('CXC', 'CUENTAS POR COBRAR', 'ZFCXC'),
               ('EMB', 'EMBARQUES', 'ZFEMB'), ('INV', 'INVENTARIOS', 'JXINV'))");
}

// A tipo of 0 is stored as null, meaning no entry type. The description is built from the number,
// so concept 5 is called "CONCEPTO 5".
inline void concepto(int empresa, int concepto, const std::string& modulo = "VEN", int tipo = 0) {
    test::sql().exec(R"(
        insert into conceptos_poliza (empresa_id, concepto_poliza_id, descripcion_concepto_poliza, cuenta_cuadre,
                                      tipo_poliza_id, modulo_poliza)
        values ($1, $2, 'CONCEPTO ' || $2, '1101-&', nullif($4, 0), $3))",
                     empresa, concepto, modulo, tipo);
}

// Adds one line to a concept; empresa and concepto must repeat the pair given to concepto(). The
// order is separate from the subconcepto id, so a test can make the two disagree. Account,
// description and reference are fixed texts with & and # in them, and the formula is stored as
// given, without being checked.
inline void linea(int empresa, int concepto, int subconcepto, int orden, const std::string& formula) {
    test::sql().exec(R"(
        insert into subconceptos_configuracion (subconcepto_id, cuenta_origen, descripcion, referencia, naturaleza,
                                                orden, empresa_id, concepto_poliza_id, formula)
        values ($3, '4101-&', 'VENTA #', 'REF &', 'C', $4, $1, $2, $5))",
                     empresa, concepto, subconcepto, orden, formula);
}

// Settlement lines of one company: one settlement per line, as the capture writes them.
class Ventas {
public:
    // Inserts nothing by itself; the company is only remembered and written into the rows of the
    // methods below.
    explicit Ventas(int empresa) : empresa_(empresa) {}
    // The caller picks the id and passes the same one to linea or venta.
    void producto(int id, const std::string& descripcion) {
        test::sql().exec("insert into productos (producto_id, empresa_id, descripcion) values ($1, $2, $3)", id,
                         empresa_, descripcion);
    }
    // importe, iva and ieps as SQL literals, so that null can be written.
    void linea(int sucursal, int producto, const std::string& fecha, const std::string& importe,
               const std::string& iva, const std::string& ieps, const std::string& estatus = "APL") {
        // The settlement is created first because the line needs its id. Each settlement gets a
        // single line, hence the constant renglon 1. The estatus argument reaches the line only;
        // the settlement itself stays 'APL'. The three amounts are pasted into the statement as
        // text, while the other values are bound as parameters.
        int liq = liquidacion(sucursal, fecha);
        test::sql().exec("insert into liquidaciones_productos (liquidacion_id, renglon, empresa_id, sucursal_id, "
                         "producto_id, fecha, estatus, importe, iva, ieps) values ($1, 1, $2, $3, $4, $5::date, $6, " +
                             importe + ", " + iva + ", " + ieps + ")",
                         liq, empresa_, sucursal, producto, fecha, estatus);
    }
    // A line without product or ieps, and with the status fixed to 'APL'. Here too importe and iva
    // are SQL literals, so "null" is possible.
    void otro(int sucursal, const std::string& fecha, const std::string& importe, const std::string& iva) {
        int liq = liquidacion(sucursal, fecha);
        test::sql().exec("insert into liquidaciones_otros_productos (liquidacion_id, renglon, empresa_id, sucursal_id, "
                         "fecha, estatus, importe, iva) values ($1, 1, $2, $3, $4::date, 'APL', " +
                             importe + ", " + iva + ")",
                         liq, empresa_, sucursal, fecha);
    }
    // Unlike in linea, the amounts are bound numbers and cannot be null. A cliente of 0 is stored
    // as null, which gives a sale without a customer. As in linea, estatus applies to the sale and
    // not to its settlement.
    void venta(int sucursal, int producto, const std::string& fecha, const std::string& condicion, double importe,
               double iva, double ieps, int cliente = 0, const std::string& estatus = "APL") {
        int liq = liquidacion(sucursal, fecha);
        test::sql().exec(R"(
            insert into liquidaciones_ventas (liquidacion_id, renglon, empresa_id, sucursal_id, producto_id, fecha,
                                              condicion_pago, importe, fac_iva, fac_ieps, cliente_id, estatus)
            values ($1, 1, $2, $3, $4, $5::date, $6, $7, $8, $9, nullif($10, 0), $11))",
                         liq, empresa_, sucursal, producto, fecha, condicion, importe, iva, ieps, cliente, estatus);
    }

private:
    // Creates the header that linea, otro and venta hang their row on, and returns the id the
    // database assigned. Two calls for the same branch and day give two settlements.
    int liquidacion(int sucursal, const std::string& fecha) {
        return test::sql().value<int32_t>(
            "insert into liquidaciones (empresa_id, sucursal_id, fecha, estatus) values ($1, $2, $3::date, 'APL') "
            "returning liquidacion_id",
            empresa_, sucursal, fecha);
    }
    int empresa_;
};

// Company 1's movement types (exits 1 SSR and 4 SEC, credit-note exits 2 and 3), two articles (100 under
// sub-line 10, 101 without one) and consumption centre 7, as the inventory catalogs hold them.
class Almacen {
public:
    // The ids are fixed, so one object per test is enough, and a second would insert the same rows
    // again. Type 5, SMR, is one more exit that is not a credit note.
    Almacen() {
        test::sql().exec(R"(
            insert into inventarios.inv_tipos_movtos_almacen (tipo_movto_id, empresa_id, clave, descripcion, tipo,
                                                              notacredito)
            values (1, 1, 'SSR', 'SURTIDO REQUISICION', 'S', false), (2, 1, 'SNC', 'SALIDA X NOTA DE CREDITO', 'S', true),
                   (3, 1, 'SN2', 'OTRA NOTA DE CREDITO', 'S', true), (4, 1, 'SEC', 'SALIDA ENTRADA', 'S', false),
                   (5, 1, 'SMR', 'MERMA', 'S', false))");
        // The sub-line comes before the articles because article 100 refers to it. Its entry and
        // exit accounts differ, so a result shows which of the two was used.
        test::sql().exec(R"(
            insert into inventarios.inv_sublineas (sublinea_id, empresa_id, descripcion, cuenta_contable_ent,
                                                   cuenta_contable_sal)
            values (10, 1, 'PAPELERIA', '1151-01', '5101-01'))");
        // Article 101 has no sub-line and therefore no accounts to take from one.
        test::sql().exec(R"(
            insert into inventarios.inv_articulos (articulo_id, empresa_id, descripcion, sublinea_id)
            values (100, 1, 'HOJAS', 10), (101, 1, 'ESCOBA', null))");
        // Cost centre, department and area get the distinct values 71, 72 and 73, so swapping two
        // of them would show in a result.
        test::sql().exec(R"(
            insert into inventarios.inv_centros_consumo (centro_consumo_id, empresa_id, sucursal_id, cuenta_contable_id,
                                                         centro_costos, departamento, area)
            values (7, 1, 1, '6101-07', 71, 72, 73))");
    }
    // Returns the id the database assigned, for use with linea. An empty momento becomes nine
    // o'clock on the movement date: for "2026-03-06" it is 2026-03-06 09:00. Giving another
    // momento separates the two dates. An empty cancelada is stored as null; a filled one sets
    // only the cancellation time, so a test that also needs another status must pass estatus
    // itself.
    int salida(int tipo, const std::string& fecha, const std::string& estatus = "CAP",
               const std::string& cancelada = "", const std::string& momento = "", int sucursal = 1) {
        return test::sql().value<int32_t>(R"(
            insert into inventarios.inv_salidas_almacen (empresa_id, sucursal_id, centro_consumo_id, fecha_movimiento,
                                                         estatus, tipo_movto_id, momento, fecha_canc)
            values (1, $1, 7, $2::date, $3, $4, coalesce(nullif($5, '')::timestamp, $2::timestamp + interval '9 hours'),
                    nullif($6, '')::timestamp)
            returning salida_almacen_id)",
                                          sucursal, fecha, estatus, tipo, momento, cancelada);
    }
    // Lines are numbered by counting those already on the exit, so the first gets 1 and the second
    // 2. The total is importe plus iva. The branch is not read from the exit: for an exit outside
    // branch 1 it has to be passed again.
    void linea(int salida, int articulo, double importe, double iva, int sucursal = 1) {
        test::sql().exec(R"(
            insert into inventarios.inv_salidas_almacen_detalle (salida_almacen_id, empresa_id, sucursal_id,
                                                                 articulo_id, importe, iva, total, renglon)
            values ($1, 1, $2, $3, $4, $5, $4 + $5,
                    (select count(*) + 1 from inventarios.inv_salidas_almacen_detalle where salida_almacen_id = $1)))",
                         salida, sucursal, articulo, importe, iva);
    }
    // The note's id comes from the counter in this object, not from the database, and also forms
    // the reference: the first note is 1 with "NC-1". There is no default for momento here, unlike
    // in salida.
    int nota(const std::string& fecha, const std::string& momento, const std::string& estatus = "CAP") {
        ++nota_;
        test::sql().exec(R"(
            insert into inventarios.inv_notas_credito (nota_credito_id, empresa_id, sucursal_id, fecha_movimiento,
                                                       momento, referencia, estatus)
            values ($1, 1, 1, $2::date, $3::timestamp, 'NC-' || $1, $4))",
                         nota_, fecha, momento, estatus);
        return nota_;
    }
    // The caller numbers the lines, whereas linea counts them. The amount goes into subtotal, and
    // total is subtotal plus iva.
    void lineaNota(int nota, int renglon, int articulo, double subtotal, double iva) {
        test::sql().exec(R"(
            insert into inventarios.inv_notas_credito_detalle (nota_credito_id, renglon, empresa_id, sucursal_id,
                                                               articulo_id, subtotal, iva, total)
            values ($1, $2, 1, 1, $3, $4, $5, $4 + $5))",
                         nota, renglon, articulo, subtotal, iva);
    }

private:
    int nota_ = 0;
};

// Invoices, ledger documents and applications of company 1, written as the purchases modules leave them.
class Compras {
public:
    // Products 11 to 13 of company 1 are taken by this object, so a test that also uses Ventas for
    // that company must not add the same ids through producto.
    Compras() {
        test::sql().exec("insert into productos (producto_id, empresa_id, descripcion) values (11, 1, 'MAGNA'), "
                         "(12, 1, 'PREMIUM'), (13, 1, 'DIESEL')");
    }
    // Ieps is fixed at 10, freight at 5 and VAT at 16 percent of the subtotal. A subtotal of 100
    // gives 16 VAT and a total of 100 * 1.16 + 15 = 131. The folio counts up from 1 and makes the
    // invoice number "F1", but the value returned is the database's own id, which need not equal
    // the folio.
    int factura(int sucursal, int producto, const std::string& fecha, const std::string& estatus, double subtotal,
                int proveedor = 1) {
        ++folio_;
        return test::sql().value<int32_t>(R"(
            insert into facturas_compras (empresa_id, sucursal_id, proveedor_id, serie, folio, numero_factura, tipo,
                                          fecha_factura, producto_id, subtotal, ieps, flete, iva_productos, total,
                                          estatus)
            values (1, $1, $2, 'A', $3::text, 'F' || $3::text, 'FA', $4::date, $5, $6, 10, 5, $6 * 0.16,
                    $6 * 1.16 + 15, $7)
            returning factura_id)",
                                          sucursal, proveedor, folio_, fecha, producto, subtotal, estatus);
    }
    // Adds a detail row of concept 'F', numbered after the rows the invoice already has. The
    // freight of 5 and the total in the invoice header stay as factura wrote them.
    void flete(int factura, double importe) {
        test::sql().exec("insert into facturas_compras_det (factura_id, renglon, empresa_id, tipo_concepto, importe) "
                         "values ($1, (select count(*) + 1 from facturas_compras_det where factura_id = $1), 1, 'F', $2)",
                         factura, importe);
    }
    // A ledger document; a charge of origin TRASP names its invoice.
    int documento(const std::string& tipo, const std::string& origen, int sucursal, const std::string& fecha,
                  double importe, int referencia = 0, int cuenta = 0, const std::string& estatus = "CAP") {
        // The counter gives the id and the texts, so the first document is "REF1" and "DOCUMENTO
        // 1". The balance starts equal to the amount, and adding applications later does not lower
        // it. A referencia of 0 becomes null, but a cuenta of 0 is stored as 0. For origin TRASP,
        // pass the id returned by factura as referencia.
        ++documento_;
        test::sql().exec(R"(
            insert into emb_documentos (documento_cxp_id, empresa_id, sucursal_id, proveedor_id, fecha, tipo, origen,
                                        importe, saldo, referencia, descripcion, referencia_id, cuenta_bancaria_id,
                                        estatus)
            values ($1, 1, $2, 1, $3::date, $4, $5, $6, $6, 'REF' || $1, 'DOCUMENTO ' || $1, nullif($7, 0), $8, $9))",
                         documento_, sucursal, fecha, tipo, origen, importe, referencia, cuenta, estatus);
        return documento_;
    }
    // The header of an application; its id is needed for linea. The date is stored as a timestamp,
    // so a time of day can be included in fecha. The default status is 'AC', not the 'CAP' of
    // documents.
    int aplicacion(int sucursal, const std::string& fecha, const std::string& estatus = "AC") {
        ++aplicacion_;
        test::sql().exec("insert into emb_aplicaciones (aplicacion_id, empresa_id, sucursal_id, proveedor_id, "
                         "fecha_aplicacion, estatus) values ($1, 1, $2, 1, $3::timestamp, $4)",
                         aplicacion_, sucursal, fecha, estatus);
        return aplicacion_;
    }
    // Ties an application to a document. Both ids are plain integers counted from 1, so swapping
    // them would not be noticed by the compiler. Company and branch are not repeated here; they
    // stand in the two headers.
    void linea(int aplicacion, int documento, const std::string& naturaleza, double importe, double iva) {
        test::sql().exec("insert into emb_aplicaciones_doctos (aplicacion_id, documento_cxp_id, naturaleza, importe, "
                         "iva) values ($1, $2, $3, $4, $5)",
                         aplicacion, documento, naturaleza, importe, iva);
    }

private:
    // Three independent series, incremented before use so that each starts at 1. They live in the
    // object, so a second Compras in the same test would hand out the same document and
    // application ids again.
    int folio_ = 0, documento_ = 0, aplicacion_ = 0;
};

}  // namespace zf::test
