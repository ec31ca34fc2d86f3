// Arrangement helpers of the receivables tests: company 1 with a customer, its branch and receivable
// documents inserted directly.
#pragma once
#include <memory>
#include <string>

#include "../catalogs/fixtures.h"
#include "../invoicing/fixtures.h"
#include "receivables/smovimientoscredito.h"
#include "testing.h"

namespace zf::test {

namespace cxc {
constexpr int kEmpresa = 1, kOtraEmpresa = 2, kCliente = 10, kSucursal = 1;
}

inline void cxcBase() {
    using namespace cxc;
    empresa(kEmpresa);
    empresa(kOtraEmpresa);
    sucursal(kSucursal, kEmpresa, 1, "ESTACION CENTRO");
    sql().exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, apellido_paterno) "
               "values ($1, $2, 100, 'XAXX010101000', 'GASOLINERA', null)", kCliente, kEmpresa);
    sql().exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, nombre) "
               "values ($1, 1, $2, 'MATRIZ')", kCliente, kEmpresa);
    sql().exec("insert into conceptos_credito (concepto_credito_id, empresa_id, clave, concepto, descripcion, tipo) "
               "values (1, 1, 1, 'NDV', 'NOTA DE VENTA', 'C'), (2, 1, 2, 'DEP', 'DEPOSITO', 'A')");
}

// A receivable document of company 1 with its balance equal to its amount; returns its key.
struct Documento {
    std::string tipo = "C";
    std::string importe = "100";
    std::string fecha = "2021-03-01";
    std::string estatus = "IMP";
    std::string origen = "IMP";
    std::string actual = "S";
    bool interno = false;
    std::string xml = "";
    int empresa = cxc::kEmpresa;
    std::string cancelacion = "NO";
};
inline int documento(const Documento& d) {
    return sql().value<int32_t>(
        "insert into documentos_cxc (empresa_id, cliente_id, sucursal_id, fecha, tipo, importe, saldo, estatus, "
        "estatus_origen, docto_actual, interno, xml, concepto_credito_id, referencia, estatus_cancelacion) "
        "values ($1, $2, 1, $3::date, $4::text, $5::numeric, $5::numeric, $6, $7, $8, $9, nullif($10, ''), "
        "case when $4::text = 'C' then 1 else 2 end, 'REF', $11) returning documento_cxc_id",
        d.empresa, cxc::kCliente, d.fecha, d.tipo, d.importe, d.estatus, d.origen, d.actual, d.interno, d.xml,
        d.cancelacion);
}

// The receivables module in process, as a method of the call sees it; the settings must outlive it.
struct Movimientos {
    explicit Movimientos(const Settings& s = settings())
        : ctx(pool(), s, std::make_shared<rpc::Session>()),
          m(std::make_unique<receivables::TdmSMovimientosCredito>(ctx)) {}
    rpc::CallContext ctx;
    std::unique_ptr<receivables::TdmSMovimientosCredito> m;
    receivables::TdmSMovimientosCredito* operator->() { return m.get(); }
};

}  // namespace zf::test

#include "../organisation/datasets.h"

namespace zf::test {

// A receivable document as the client's capture sends it: the columns the tests vary, the rest left out.
struct Captura {
    std::optional<int> id = std::nullopt;
    std::string tipo = "A";
    int concepto = 2;
    std::string importe = "150";
    std::string origen = "IMP";
    std::string uuid = "";
    std::string referencia = "R-1";
    int empresa = cxc::kEmpresa;
    int sucursalSis = 3;
    Json fechaPago = nullptr;
};
inline Json capturas(const std::vector<Captura>& filas) {
    std::vector<std::vector<Json>> rows;
    for (const auto& f : filas)
        rows.push_back({f.id ? Json(*f.id) : Json(), cxc::kCliente, f.empresa, "2021-03-01T00:00:00", "2021-03-31T00:00:00",
                        f.referencia, f.concepto, f.tipo, f.importe, f.importe, f.origen, f.origen, 1, f.sucursalSis,
                        f.uuid, "DOCCP", true, "NO", "S", f.fechaPago, "1899-12-30T00:00:00"});
    Json j = datasetJson({"documento_cxc_id", "cliente_id", "empresa_id", "fecha", "fecha_vencimiento", "referencia",
                        "concepto_credito_id", "tipo", "importe", "saldo", "estatus_origen", "estatus", "sucursal_id",
                        "sucursal_sis", "uuid", "tipo_movto", "aplicable", "estatus_cancelacion", "docto_actual",
                        "fecha_pago", "cc_fecha_traspaso"},
                         rows);
    for (auto& c : j["table"])  // dates travel as the client's date-times; 1899-12-30 is its empty date
        if (c[0].get<std::string>().find("fecha") != std::string::npos) c[1] = "DateTime";
    return j;
}

// Company 1's station-system interface: INTIS and INTEL as given, the FTP route of `host` into "entrada".
inline void interfazTnvl(const std::string& intis, const std::string& intel, const std::string& host,
                         const std::string& usuario = "envios", const std::string& password = "clave-ftp",
                         const std::string& carpeta = "entrada") {
    for (auto [clave, valor] : std::vector<std::pair<const char*, std::string>>{
             {"INTIS", intis}, {"INTEL", intel}, {"INTHO", host}, {"INTUE", usuario}, {"INTPA", password},
             {"INTRR", carpeta}})
        sql().exec("insert into parametros (empresa_id, modulo_id, clave, valor) values (1, 'INTER', $1, $2)", clave,
                   valor);
}

// Credit concept 2 of company 1 exported to the station system; branch 3 is the station system's 12.
inline void conceptoExportado() {
    sql().exec("update conceptos_credito set exporta_tnvl = true where concepto_credito_id = 2");
    sql().exec("insert into so_equivalencias (empresa_id, sucursal_id, zentrafil_id, tabla, sistema_operacion_id) "
               "values (1, 1, 3, 'SUCURSALES', '12')");
}

}  // namespace zf::test
