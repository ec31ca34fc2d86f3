// Credits written into the ERP's payables (cp_abonos) with their attachment references: the record,
// its checks against the ERP's catalogs and the writer of a batch, one ERP transaction per credit.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "erp/conexionq7.h"

namespace zf::erp {

struct TAbono {
    std::string documento_id;  // "NC" and the note id
    int abono_id = 0;
    int empresa_id = 0;        // the ERP company
    std::string empresa_rfc;
    int sucursal_id = 0;       // the ERP plant
    DateTime fecha_abono;      // the zero date: none
    std::string socio_negocio_rfc;
    std::string tipo_aplicacion = "I";
    std::string tipo_abono = "NOCRE";
    Currency importe;
    std::string referencia;
    std::string observaciones;
    std::string xml;           // UTF-8
    bool reenvio = false;
    std::string xmlversion;
};
using TAbonos = std::vector<TAbono>;

struct TAdjunto {
    std::string ruta_almacen, md5, nombre_archivo;
    int adjunto_id = 0;
    std::string tipo;
    int documento_id = 0;
};
using TAdjuntos = std::vector<TAdjunto>;
using TRespuesta = std::vector<TResp>;

// validaAbono on the ERP connection.
TRespuestaValidacion validaAbono(db::Connection& q7, const TAbono& abono, const std::string& sistema_id);

// generarAbonos: one answer per credit, in order; each credit is checked and written in its own ERP
// transaction, a failure translated and confined to it. The connection is closed at the end.
TRespuesta generarAbonos(ConexionQ7& q7, const std::string& sistema_id, const TAbonos& abonos,
                         const TAdjuntos& adjuntos);

}  // namespace zf::erp
