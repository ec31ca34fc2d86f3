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

}  // namespace zf::test
