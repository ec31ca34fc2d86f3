// Arrangement helpers of the invoicing tests.
#pragma once
#include <memory>
#include <string>

#include "../organisation/fixtures.h"
#include "../support/fixtures.h"
#include "core/secret.h"
#include "invoicing/sfacturascxc.h"
#include "testing.h"

namespace zf::test {

inline constexpr const char* kLlaveFacturacion = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Settings with an installation key (for sealed passwords) and these extra lines.
inline Settings facturacionSettings(const std::string& extra = "") {
    return Settings::load(
        writeSettings(std::string("[installation]\nsecrets_key = ") + kLlaveFacturacion + "\n" + extra, "facturacion"));
}

inline void parametro(int empresa, const char* modulo, const char* clave, const std::string& valor,
                      const char* tipo = "GENERAL") {
    sql().exec("insert into parametros (empresa_id, modulo_id, clave, tipo, valor) values ($1, $2, $3, $4, $5)", empresa,
               modulo, clave, tipo, valor);
}

// The invoicing module in process, as another module of the call would create it; the settings must
// outlive it.
struct Facturacion {
    explicit Facturacion(const Settings& s = settings())
        : ctx(pool(), s, std::make_shared<rpc::Session>()), m(std::make_unique<invoicing::TdmSFacturasCxC>(ctx)) {}
    rpc::CallContext ctx;
    std::unique_ptr<invoicing::TdmSFacturasCxC> m;
    invoicing::TdmSFacturasCxC* operator->() { return m.get(); }
};

// A national invoice (customer name with accents) of one fuel line with 16 % VAT, valid for the fake provider.
inline invoicing::TFactura33 facturaMagna() {
    using namespace invoicing;
    TFactura33 f;
    f.sucursal = 12;
    f.rfc = "EKU9003173C9";
    f.userid = "cuenta";
    f.password = "clave-pac";
    f.idPac = 7;
    auto& c = f.Comprobante;
    c.version = "3.3";
    c.serie = "FA";
    c.folio = "0";
    c.formaPago = "03";
    c.subTotal = 740;
    c.moneda = "MXN";
    c.tipoCambio = 1;
    c.total = 858.4;
    c.tipoDeComprobante = "I";
    c.metodoPago = "PUE";
    c.lugarExpedicion = "64000";
    c.fecha = "2024-03-15T10:42:07";
    c.Emisor = {"EKU9003173C9", "ESTACIÓN DEMO", "601"};
    c.Receptor.rfc = "AAA010101AAA";
    c.Receptor.nombre = "TRANSPORTES PEÑA";
    c.Receptor.usoCFDI = "G03";
    TFactura33Concepto l;
    l.claveProdServ = "15101514";
    l.noIdentificacion = "MAGNA";
    l.cantidad = 40;
    l.claveUnidad = "LTR";
    l.unidad = "LITRO";
    l.descripcion = "GASOLINA MAGNA";
    l.valorUnitario = 18.5;
    l.importe = 740;
    l.traslados.traslados = {{740, "002", "Tasa", 16, 118.4}};
    c.Conceptos.concepto = {l};
    c.Impuestos.traslados = {{"002", "Tasa", 16, 118.4}};
    c.Impuestos.totalImpuestosTrasladados = 118.4;
    return f;
}

}  // namespace zf::test
