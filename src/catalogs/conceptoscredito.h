// TdmConceptosCredito: the receivables concepts (charges and credits) of a company.
#pragma once
#include <string>

#include "rpc/module.h"

namespace zf::catalogs {

// In process: create<TdmConceptosCredito>()->obtenerIdConcepto("NDV", empresa). It reads on a
// connection of its own, so it sees committed rows only.
class TdmConceptosCredito final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset obtenerConceptosCredito(int empresa_id);
    int nextVal();
    int nextClave(int empresaId);
    std::string ValidaConceptoCredito(const std::string& concepto, int empresa, const std::string& cuenta_bancaria);
    int obtenerIdConcepto(const std::string& concepto, int empresa);
    bool ExisteCuentaBancaria(int empresa, const std::string& cuenta);
    bool CuentaBancariaEsAcreedora(int empresa, const std::string& cuenta);
    std::string getTipoConcepto(int empresa_id, int concepto_id);
    std::string getTipoByConcepto(int empresa_id, const std::string& concepto);
};

}  // namespace zf::catalogs
