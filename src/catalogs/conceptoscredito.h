// TdmConceptosCredito: the receivables concepts (charges and credits) of a company.
#pragma once
#include <string>

#include "rpc/module.h"

namespace zf::catalogs {

// In process: create<TdmConceptosCredito>()->obtenerIdConcepto("NDV", empresa). It reads on a
// connection of its own, so it sees committed rows only. The module's plain lists and lookups are
// declared with the catalog form.
class TdmConceptosCredito final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    std::string ValidaConceptoCredito(const std::string& concepto, int empresa, const std::string& cuenta_bancaria);
    // The company's first concept of that code, whatever its status; 0 when there is none.
    int obtenerIdConcepto(const std::string& concepto, int empresa);
};

}  // namespace zf::catalogs
