// Arrangement helpers of the ERP interface tests: a company pointed at the fixture ERP database, its
// ERP company, plant and supplier partner, and supplier credit notes.
#pragma once
#include <string>

#include "../organisation/fixtures.h"
#include "testing.h"

namespace zf::test {

// Company 1 (RFC GNO010101AAA, branch 10) is ERP company 70 with plant 700; supplier 300 (RFC
// PRO850101AB1) is the ERP's active partner 5001; the systems "OV" and "ZF" may send.
struct Q7 {
    Q7() {
        empresa(1);
        empresa(2);
        sucursal(10, 1, 1);
        sucursal(20, 2, 1);
        sql().exec("update empresas set rfc = 'GNO010101AAA' where empresa_id in (1, 2)");
        sql().exec(R"(insert into orvantis.equivalencia_sucursales (empresa_id, sucursal_id, empresa_ov, sucursal_ov)
                      values (1, 10, 70, 700), (2, 20, 70, 700))");
        sql().exec("insert into orvantis.equivalencia_empresas (empresa_id, empresa_ov) values (1, 70), (2, 70)");
        sql().exec(R"(insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, estatus)
                      values (300, 1, 300, 'PRO850101AB1', 'PROVEEDORA DEL NORTE', 'AC'),
                             (301, 2, 301, 'PRO850101AB1', 'PROVEEDORA DEL NORTE', 'AC'))");
        apuntaErp(1);
        apuntaErp(2);
        erpSql().exec("insert into cp_ws_sistemas (cpws_id_sistema) values ('OV'), ('ZF')");
        erpSql().exec("insert into ge_empresas (geem_id_empresa, geem_rfc) values (70, 'GNO010101AAA')");
        erpSql().exec("insert into ge_plantas (gept_id_planta, gept_id_empresa) values (700, 70)");
        erpSql().exec(R"(insert into co_socios_negocio (cosn_id_empresa, cosn_id_socio_negocio, cosn_rfc, cosn_estatus_rec)
                         values (70, 5001, 'PRO850101AB1', 'A'))");
    }
};

// A supplier credit note of company `empresa` as registered, with its sending mark.
inline void nota(int id, int empresa, const std::string& total, const std::string& enviado = "NO",
                 const std::string& xml = "", const std::string& referencia = "REF",
                 const std::string& fecha = "2026-03-15") {
    sql().exec(R"(insert into inventarios.inv_notas_credito
                      (nota_credito_id, empresa_id, sucursal_id, almacen_id, cliente_id, fecha_movimiento, total,
                       subtotal, iva, observaciones, referencia, tipo, estatus, enviado_cxp, xml, cfd_version)
                  values ($1, $2, $2 * 10, 1, case when $2 = 1 then 300 else 301 end, $6::date, $3::numeric,
                          $3::numeric, 0, 'OBS', $5, 'D', 'CAP', $4, $7, '3.3'))",
               id, empresa, total, enviado, referencia, fecha, Bytes{xml});
}

inline void adjunto(int empresa, int nota, int adjunto) {
    sql().exec(R"(insert into adjuntos.adjuntos (empresa_id, modulo, documento_id, adjunto_id, ruta_almacen, nombre_archivo,
                                                 tipo, md5)
                  values ($1, 'INVNC', $2, $3, 'ruta/' || $2, 'nota' || $2 || '_' || $3 || '.pdf', 'pdf', 'md5-' || $3))",
               empresa, nota, adjunto);
}

}  // namespace zf::test
