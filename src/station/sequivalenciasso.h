// TdmSEquivalenciasSO: the ids of this system's catalog rows in the station systems, per company and branch.
#pragma once
#include <string>

#include "rpc/module.h"

namespace zf::station {

// One mapping lookup on a connection: deSO false turns a station id into this system's id, deSO true this
// system's id (digits, else it fails) into the station's; "" when unmapped. Of several mappings the
// call's own branch comes first, then the lowest branch and the lowest id. With `clienteSucursal` the
// mapping's customer branch (0 when none is found) is written there too.
std::string equivalenciaSO(db::Connection& c, int empresa_id, int sucursal_id, const std::string& nombre_tabla,
                           const std::string& idZF, bool deSO, int* clienteSucursal = nullptr);

// In process: create<TdmSEquivalenciasSO>()->obtieneEquivalencia(empresa, sucursal, "PRODUCTOS", id, false).
class TdmSEquivalenciasSO final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    void guardarEquivalenciasSO(const Dataset& equivalencias, int empresa_id, int sucursal_id,
                                const std::string& tabla, int usuario_id, int cliente_sucursal_id);
    Dataset llenarGrid(int empresa_id, int sucursal_id, const std::string& nombre_tabla);
    Dataset llenarGridClientes(int empresa_id, int sucursal_id, const std::string& nombre_tabla,
                               const std::string& rfc, const std::string& clave, const std::string& razon_social);
    std::string obtieneEquivalencia(int empresa_id, int sucursal_id, const std::string& nombre_tabla,
                                    const std::string& idZF, bool deSO);
    std::string obtieneEquivalenciaCliente(int empresa_id, int sucursal_id, const std::string& idZF, bool deSO,
                                           int& cliente_sucursal_id);
};

}  // namespace zf::station
