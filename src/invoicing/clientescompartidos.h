// TdmClientesCompartidos: credit-sale notes one company of a group takes over from another, and the
// usability check every consumer of a note runs first.
#pragma once
#include <string>

#include "rpc/module.h"

namespace zf::invoicing {

class TdmClientesCompartidos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset obtenerEstatusCC();
    Dataset obtenerNDVPorTraspasar(int empresa, int estacion, int cliente, int grupo, const std::string& RFC,
                                   const std::string& NombreSucursal, const DateTime& fecini, const DateTime& fecfin);
    TablePtr AplicacionTraspasosNotas(const Dataset& ds, bool& exitoso, bool& hayErrores, int usuario_id);
    Dataset obtenerVentasTraspasadas(const DateTime& fecini, const DateTime& fecfin, int cliente, int empresa,
                                     int estacion, int empresaCC, int estacionCC, const std::string& estatus);
    std::string CancelarTraspaso(int documento);
    // Other modules run it on an instance of their own (create<TdmClientesCompartidos>()), so it sees
    // committed rows only. Empty: the note may be used.
    std::string validarEstatusNDV(int documento, int empresa, int sucursal, int cliente, double saldo,
                                  bool facturacion, bool reembolsoTPV);
};

}  // namespace zf::invoicing
