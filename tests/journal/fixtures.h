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

}  // namespace zf::test
