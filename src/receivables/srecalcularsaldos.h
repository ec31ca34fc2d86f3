// TdmSRecalcularSaldos: the customers with receivable movements, and the rebuild of their monthly
// balances by the database's own routine.
#pragma once
#include "rpc/module.h"

namespace zf::rpc { class Registry; }

namespace zf::receivables {

class TdmSRecalcularSaldos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset obtSucursalesSaldos(int empresa_id, int cliente_id, int sucursal_id, int mes, int anio);
    void recalcularSaldos(int empresa_id, int cliente_id, int mes, int anio);
};

void publishSRecalcularSaldos(rpc::Registry& r);

}  // namespace zf::receivables
