// A credit concept created on demand, the first time a company issues a document of its kind.
#pragma once
#include <cstdint>
#include <string>

#include "db/insert.h"

namespace zf::invoicing {

struct ConceptoNuevo {
    int empresa = 0;
    int64_t clave = 0;
    std::string concepto, descripcion, tipo;
    std::string polizaCxc = "NAP";
    bool requiereCompFiscal = false;
};

// Its row: capturable and active, never invoiced, needing no bank account, not editable, generating no
// payment receipt. The caller adds what a concept already there makes of it (`then`).
db::Insert conceptoCreditoNuevo(const ConceptoNuevo& c);

}  // namespace zf::invoicing
