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
