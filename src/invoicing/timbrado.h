// The stamping gateway's exchange: a JSON document posted under the company's gateway address, and
// the reading of the stamping endpoint's reply.
#pragma once
#include <string>

#include "core/settings.h"

namespace zf::invoicing {

// What a stamped CFDI says about itself.
struct TInfoCFDI {
    std::string uuid, cfd_version;
    int folio = 0;
    std::string serie;
};
// Reads folio ("Folio" over "folio"), "Version", series ("Serie" over "serie") and the UUID of the
// stamp in "Complemento"; raises on text that is no XML, a DTD, a folio that is no integer, or a
// document without the complement or the stamp.
TInfoCFDI leeInfoCFDI(const std::string& xml);

struct RespuestaTimbrado {
    std::string xml;  // the stamped CFDI exactly as decoded from Base64 (UTF-8)
    std::string uuid;
    int idPac = 0;
};

// "Error al timbrar la factura: (core) " + CR LF + the reason, for every way a stamping fails; without
// "(core) " when `core` is false (the notes that cancel a global invoice).
std::string errorTimbrado(const std::string& motivo, bool core = true);

// Posts `json` to `host` + `endpoint` (the parameter keeps its own trailing "/") and returns the body
// of a 2xx reply; TLS verified ([services] ca_bundle), read time-out 100 s. An empty host, a transport
// failure or another status raises; no body reaches an error text.
std::string posteaGateway(const Settings& s, const std::string& host, const std::string& endpoint,
                          const std::string& json);

// Reads a reply of "timbrarCFDI": stamped only with "codigo" exactly "OK", an integer "idPac" (0 when absent) and
// an "xml" that decodes to a CFDI with its stamp's UUID; anything else raises errorTimbrado.
RespuestaTimbrado leeRespuestaTimbrado(const std::string& body, bool core = true);

}  // namespace zf::invoicing
