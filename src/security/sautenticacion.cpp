// TdmSAutenticacion: login, version check and the user's visible companies and branches.
#include "rpc/registry.h"

namespace zf::security {

class TdmSAutenticacion final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    bool validaVersion(const std::string& versionCliente, const std::string& aplicacionId) {
        return versionCliente == getServerVersion(aplicacionId);
    }

    std::string getServerVersion(const std::string& aplicacionId) {
        if (aplicacionId == "ZF") return "1.38";
        if (aplicacionId == "OV") return "1.24a";
        return "";
    }
};

void publishSAutenticacion(rpc::Registry& r) {
    r.module<TdmSAutenticacion>("TdmSAutenticacion")
        .method("validaVersion", &TdmSAutenticacion::validaVersion).anonymous()
        .method("getServerVersion", &TdmSAutenticacion::getServerVersion).anonymous();
}

}  // namespace zf::security
