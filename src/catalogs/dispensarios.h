// TdmDispensarios: the dispensers of each branch, the lists a user may see and the in-process lookup.
#pragma once
#include <memory>
#include <string>

#include "rpc/module.h"

namespace zf::rpc { class Provider; }

namespace zf::catalogs {

// The pumps of one dispenser (:dispensario_id), and their provider dspBombas, shared by
// TdmBombas and the dispenser's nested pumps.
extern const char* const kBombasDelDispensario;
std::shared_ptr<rpc::Provider> proveedorBombas();

struct TInfoDispensario {
    std::string dispensario_descripcion;  // empty when the dispenser does not exist
};

// In process: create<TdmDispensarios>()->obtenerInfoDispensario(empresa, dispensario), on a
// connection of its own.
class TdmDispensarios final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset ObtenerCatDispensarios(int Empresa, int Sucursal, int Usuario, const std::string& Estatus,
                                   const std::string& aplicacionId);
    Dataset obtenerDispensario(int empresaId, int sucursalId, int usuarioId, const std::string& aplicacionId);
    // These two let database errors through as they are.
    std::string getDispensario(int empresa, int dispensario_id);
    TInfoDispensario obtenerInfoDispensario(int empresa, int dispensarioId);
};

}  // namespace zf::catalogs
