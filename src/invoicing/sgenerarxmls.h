// TdmSGenerarXMLs: the stamped CFDI XML of a period, each beside a repaired copy, for clients to write files.
#pragma once
#include <string>

#include "rpc/module.h"

namespace zf::rpc { class Registry; }

namespace zf::invoicing {

// Repairs letters a character-set mix-up damaged, drops escaped line breaks and tabs and indentation.
std::string DepurarXml(const std::string& xml);

class TdmSGenerarXMLs final : public rpc::ServerModule {
public:
    explicit TdmSGenerarXMLs(rpc::CallContext& ctx) : ServerModule(ctx) {}
    void DSServerModuleCreate() { setCloseSession(); }

    Dataset xmls_cxc(int empresa, const DateTime& fechaini, const DateTime& fechafin, const std::string& ruta,
                     int& cuantos);
    Dataset xmls_puntos(const std::string& rfc_empresa, const DateTime& fechaini, const DateTime& fechafin,
                        const std::string& ruta, const std::string& host, const std::string& bd,
                        const std::string& usuario, const std::string& password, int& cuantos);
};

void publishSGenerarXMLs(rpc::Registry& r);

}  // namespace zf::invoicing
