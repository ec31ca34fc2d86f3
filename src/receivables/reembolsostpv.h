// TdmReembolsosTPV: what the bank pays back for card-terminal sales, its lines, their relations with the
// customer's credit-sale notes, the lists and the cancellation. The conciliation (TdmSMovimientosCredito)
// creates it in process.
#pragma once
#include <string>

#include "rpc/module.h"

namespace zf::receivables {

// The relation of a document with a refund line, active and dated today, on `c` and inside whatever
// transaction is open there: the published method uses its own connection, the conciliation its own.
void relacionaDoctoReembolso(db::Connection& c, int empresaID, int reembolsoId, int renglon, int DoctoID);

class TdmReembolsosTPV final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    void GuardaReembolso(const Dataset& ds, const Dataset& dsdet, int usuario);
    bool ExisteTransaccion(const std::string& value, int cliente);
    std::string getEstatusActual(int empresa, int id);
    void CancelarReembolso(int empresa, int id, int usuario, const std::string& estatus_anterior);
    Dataset obtenerReembolsos(int empresa, int cliente, const DateTime& fechaini, const DateTime& fechafin);
    Dataset obtenerDetalleReembolsos(int empresa, const DateTime& fechaini, const DateTime& fechafin);
    Dataset obtenerReembolsosRelacion(int empresaId, int clienteId, int Id);
    void GuardaRelacion(int clienteId, int reembolsoId, int usuario, const Dataset& ds);
    void RelacionarDoctoReembolso(int empresaID, int reembolsoId, int renglon, int DoctoID);
    int ObtenerDocumentoAjusteRel(int doctoID);

private:
    int nextReembolsoId();
    std::string getEstatusDocumento(int empresa, int id);
    void ValidarRelacion(int documentoID, int reembolsoID, const std::string& estatus);
    void RegistraBitacora(int empresa, int usuario, int documento, const std::string& modulo,
                          const std::string& estatusAnterior, const std::string& estatusActual,
                          const std::string& observaciones);
};

}  // namespace zf::receivables
