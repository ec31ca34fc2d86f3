// TdmSParametrosSO: settings of each branch's station system.
#pragma once
#include <string>

#include "rpc/module.h"

namespace zf::organisation {

// In process: create<TdmSParametrosSO>()->obtenerParametrosSO("TORNAVEL", empresa, sucursal). Lists
// answer as a client sees them (a secret parameter masked); a module that sends the values on reads
// them with obtenerParametrosSOEnClaro.
class TdmSParametrosSO final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset ObtenerSucursalesXEmpresa(int empresa_id, int usuario_id);
    void InicializarParametrosSO(int empresa_id, int sucursal_id, const std::string& tipo_inicializacion);
    Dataset obtenerSistemasOperacion(int empresa_id);
    Dataset obtenerParametrosSO(const std::string& sistema_operacion, int empresa_id, int sucursal_id);
    Dataset obtenerParametrosSOXSucursal(int empresa_id, int sucursal_id);
    void guardarParametros(const Dataset& parametros, int usuario_id);
    // In process only, never published.
    Dataset obtenerParametrosSOEnClaro(const std::string& sistema_operacion, int empresa_id, int sucursal_id);

private:
    Dataset parametrosSO(const std::string& sistema_operacion, int empresa_id, int sucursal_id);
    void configuraParametroSO(int empresa_id, int sucursal_id, const std::string& descripcion_so,
                              const std::string& descripcion_parametro, const std::string& clave,
                              const std::string& valor, const std::string& modo);
    bool existeParametroSO(int empresa_id, int sucursal_id, const std::string& clave);
    std::string obtenerParametroSO(int empresa_id, int sucursal_id, const std::string& clave);
};

}  // namespace zf::organisation
