/*
 * Builds, without running it, the insert for a new conceptos_credito row: the caller supplies
 * keys, texts and type, while the remaining flags are fixed here.
 */
#include "invoicing/conceptoscredito.h"

namespace zf::invoicing {

db::Insert conceptoCreditoNuevo(const ConceptoNuevo& c) {
    db::Insert ins("conceptos_credito");
    // polizaCxc goes in as 'NAP' unless the caller sets another value.
    ins.value("empresa_id", c.empresa)
        .value("clave", c.clave)
        .value("concepto", c.concepto)
        .value("descripcion", c.descripcion)
        .expr("es_capturable", "true")
        .value("tipo", c.tipo)
        .expr("estatus", "'AC'")
        .expr("facturable", "false")
        .expr("requiere_cuenta_bancaria", "false")
        .value("concepto_poliza_cxc", c.polizaCxc)
        .expr("es_modificable", "false")
        .expr("genera_comp_pago", "false")
        .value("requiere_comp_fiscal", c.requiereCompFiscal);
    return ins;
}

}  // namespace zf::invoicing
