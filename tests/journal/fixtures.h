// Arrangement helpers of the journal tests, over those of the catalog and organisation tests.
#pragma once
#include <string>

#include "../catalogs/fixtures.h"
#include "testing.h"

namespace zf::test {

// No part of the system writes these rows: the journal-entry modules "VEN", "CXC" and "EMB" of "ZF"
// and "INV" of the shared "JX", as the database of an installation holds them.
inline void modulosPoliza() {
    test::sql().exec(R"(
        insert into aplicaciones.apl_modulos (modulo_id, descripcion, aplicacion_id)
        values ('ZFLIQ', 'LIQUIDACIONES', 'ZF'), ('ZFCXC', 'CUENTAS POR COBRAR', 'ZF'),
               ('ZFEMB', 'EMBARQUES', 'ZF'), ('JXINV', 'INVENTARIOS', 'JX'))");
    test::sql().exec(R"(
        insert into modulos_polizas (modulo_id, descripcion, modulo_aplicacion_id)
        values ('VEN', 'VENTAS', 'ZFLIQ'), ('CXC', 'CUENTAS POR COBRAR', 'ZFCXC'),
               ('EMB', 'EMBARQUES', 'ZFEMB'), ('INV', 'INVENTARIOS', 'JXINV'))");
}

inline void concepto(int empresa, int concepto, const std::string& modulo = "VEN", int tipo = 0) {
    test::sql().exec(R"(
        insert into conceptos_poliza (empresa_id, concepto_poliza_id, descripcion_concepto_poliza, cuenta_cuadre,
                                      tipo_poliza_id, modulo_poliza)
        values ($1, $2, 'CONCEPTO ' || $2, '1101-&', nullif($4, 0), $3))",
                     empresa, concepto, modulo, tipo);
}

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
    explicit Ventas(int empresa) : empresa_(empresa) {}
    void producto(int id, const std::string& descripcion) {
        test::sql().exec("insert into productos (producto_id, empresa_id, descripcion) values ($1, $2, $3)", id,
                         empresa_, descripcion);
    }
    // importe, iva and ieps as SQL literals, so that null can be written.
    void linea(int sucursal, int producto, const std::string& fecha, const std::string& importe,
               const std::string& iva, const std::string& ieps, const std::string& estatus = "APL") {
        int liq = liquidacion(sucursal, fecha);
        test::sql().exec("insert into liquidaciones_productos (liquidacion_id, renglon, empresa_id, sucursal_id, "
                         "producto_id, fecha, estatus, importe, iva, ieps) values ($1, 1, $2, $3, $4, $5::date, $6, " +
                             importe + ", " + iva + ", " + ieps + ")",
                         liq, empresa_, sucursal, producto, fecha, estatus);
    }
    void otro(int sucursal, const std::string& fecha, const std::string& importe, const std::string& iva) {
        int liq = liquidacion(sucursal, fecha);
        test::sql().exec("insert into liquidaciones_otros_productos (liquidacion_id, renglon, empresa_id, sucursal_id, "
                         "fecha, estatus, importe, iva) values ($1, 1, $2, $3, $4::date, 'APL', " +
                             importe + ", " + iva + ")",
                         liq, empresa_, sucursal, fecha);
    }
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
    int liquidacion(int sucursal, const std::string& fecha) {
        return test::sql().value<int32_t>(
            "insert into liquidaciones (empresa_id, sucursal_id, fecha, estatus) values ($1, $2, $3::date, 'APL') "
            "returning liquidacion_id",
            empresa_, sucursal, fecha);
    }
    int empresa_;
};

}  // namespace zf::test
