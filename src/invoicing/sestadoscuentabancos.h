// TdmSEstadosCuentaBancos: the payment lines of the companies' bank statements, from which general
// invoices are issued.
#pragma once
#include <string>

#include "core/dataset.h"
#include "core/value.h"
#include "rpc/module.h"

namespace zf::invoicing {

// In the caller's transaction: line `id_movto` of company `empresa` becomes invoiced by `factura_id`.
// Only an active line of that company is marked; any other raises, so a payment is invoiced once.
void marcaFacturadoMovtoEDC(db::Connection& c, int empresa, int id_movto, int factura_id, const Date& fecha_facturacion,
                            const DateTime& hora_facturacion);
// In the caller's transaction: the company's lines invoiced by `factura_id` are active again.
void marcaCancelaFacturacionMovtoEDC(db::Connection& c, int empresa, int factura_id);

class TdmSEstadosCuentaBancos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset obtenerEDCPagos(const DateTime& fecini, const DateTime& fecfin, int id_empresa, int id_cta_bancaria,
                            std::string& DescError);
    Dataset obtenerEDCPagosAFacturar(int id_empresa, std::string& DescError);
    bool registraEDC(int id_empresa, int id_cta_bancaria, const Dataset& dsListadoEDC, std::string& DescError);
    bool divideMovtoEDC(int id_movto, double Importe_Tag, double Importe_Vales, std::string& DescError);
    bool eliminaEDC(bool elimina_todo_el_EDC, const DateTime& Periodo, int id_movto, std::string& DescError);
    bool actualizaMovtoEDC(int id_movto, int id_cliente, std::string& DescError);
    bool actualizaFormaDeDespachoMovtoEDC(int id_movto, bool PagaConTag, bool PagaConVales, std::string& DescError);
    Dataset validaDuplicidadMovtosEDCPagos(int id_empresa, const Dataset& dsListado, std::string& DescError);
    Dataset cargaLayoutEDCPagos(int id_empresa, int id_banco, std::string& DescError);

private:
    int Obtiene_NextVal(const std::string& secuencia);
    int validaSiMovimientoEDCFacturado(int id_movto);
    bool validaSiClienteAsignadoMovimientoEDC(int id_movto);
};

}  // namespace zf::invoicing
