// TdmSFacturasCxC: the documents of an issued invoice. The gateway's XML and PDF of a UUID, the legacy
// service's PDF of a customer or global invoice (kept in the database once fetched, with an optional
// copy under the installation's directory for copies), the cancellation acknowledgement, and the end of
// the CFDI 3.2 period.
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unistd.h>

#include "core/ini.h"
#include "invoicing/sfacturascxc.h"
#include "services/srvfacturacion.h"

namespace zf::invoicing {

namespace fs = std::filesystem;

namespace {

// The directory `dir` when it lies inside the base directory once both are resolved (links followed,
// no ".." left); a relative `dir` is taken under the base. None when there is no base, or the
// directory is outside it or does not exist.
std::optional<fs::path> dentroDeBase(const std::string& base, const std::string& dir) {
    // A blank base or a blank path gives none, which obtienePDF_WS reads as "write no copy" and
    // not as a failure. The error_code overloads below keep the same rule for a path that does not
    // resolve.
    if (trim(base).empty() || trim(dir).empty()) return std::nullopt;
    std::error_code ec;
    const fs::path raiz = fs::canonical(fs::path(trim(base)), ec);
    if (ec) return std::nullopt;
    fs::path p(dir);
    if (p.is_relative()) p = raiz / p;
    const fs::path destino = fs::canonical(p, ec);
    if (ec || !fs::is_directory(destino, ec)) return std::nullopt;
    // The paths are compared by component, since a text prefix would let a sibling through: with
    // base /srv/copias, /srv/copias/a passes, /srv/copias2 fails on its second component, and /srv
    // fails because it runs out first. The base itself passes.
    auto r = raiz.begin(), d = destino.begin();
    for (; r != raiz.end(); ++r, ++d)
        if (d == destino.end() || *r != *d) return std::nullopt;
    return destino;
}

// The copy: "%" and the PDF's bytes, written under a unique name and renamed onto "facturax.pdf", so a
// reader never sees half a file and two calls never mix their PDFs.
void escribeCopia(const fs::path& dir, const std::string& bytes) {
    // The temporary file sits in the target's own directory because a rename works within one
    // filesystem. mkstemp replaces the X's in place, so from here on plantilla holds the real name
    // that the unlinks and the rename need.
    std::string plantilla = (dir / ".facturax-XXXXXX").string();
    int fd = mkstemp(plantilla.data());
    if (fd < 0) throw Error("No se pudo crear la copia del PDF: " + std::string(std::strerror(errno)));
    const std::string contenido = "%" + bytes;
    size_t escrito = 0;
    // write may take fewer bytes than asked, so the loop goes on from escrito: of 10 bytes with 4
    // taken, the next call starts at 4 and asks for 6. An interrupted call is repeated; another
    // failure removes the temporary file before the error leaves.
    while (escrito < contenido.size()) {
        ssize_t n = ::write(fd, contenido.data() + escrito, contenido.size() - escrito);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(plantilla.c_str());
            throw Error("No se pudo escribir la copia del PDF.");
        }
        escrito += size_t(n);
    }
    ::close(fd);
    // The rename replaces an earlier facturax.pdf, so the directory keeps the latest copy under
    // that name.
    if (std::rename(plantilla.c_str(), (dir / "facturax.pdf").c_str()) != 0) {
        ::unlink(plantilla.c_str());
        throw Error("No se pudo guardar la copia del PDF.");
    }
}

// The whole text has to be a number. "12" gives 12; "12a" stops at position 2 of 3 and is refused;
// empty text and a number beyond int make stoi throw, which is swallowed so that they end in the
// same message.
int folioEntero(const std::string& folio) {
    try {
        size_t fin = 0;
        int n = std::stoi(folio, &fin);
        if (fin == folio.size()) return n;
    } catch (const std::exception&) {
    }
    throw Error("'" + folio + "' no es un valor entero válido");
}

}  // namespace

// The gateway's body: rfc, userid, the stored password of the company's provider account of that user
// (the favourite's when none is), the branch number, and the UUID under `miembroUUID`.
std::string TdmSFacturasCxC::documentoCore(const char* metodo, const char* endpoint, const char* miembroUUID,
                                           const std::string& rfc, const std::string& userid,
                                           const std::string& UUID, int empresa, int sucursal) {
    const std::string prefijo = std::string("Error en TdmSFacturasCxC.") + metodo + ". ";
    return guarded(prefijo, [&]() -> std::string {
        const std::string host = obtenerParametro(empresa, "HTFAC");
        if (trim(host).empty()) throw Error("No se ha establecido el parámetro del Host de facturación");
        // One row comes back at most. With account 3 as the favourite of another user and account
        // 7 belonging to this user, both match and 7 sorts first; without account 7 the favourite
        // answers. The lower pac_id settles a tie.
        db::Result cuenta = db().query(R"(
            select pac_id from empresas_pacs
             where empresa_id = $1 and (usuario = $2 or es_favorito)
             order by usuario = $2 desc, es_favorito desc, pac_id limit 1)", empresa, userid);
        if (cuenta.rowCount() == 0) throw Error("La empresa no tiene una cuenta del proveedor para el usuario.");
        const TInfoPAC pac = obtenerInfoPAC(empresa, cuenta.get<int32_t>(0, 0), false);
        nlohmann::ordered_json cuerpo;
        cuerpo["rfc"] = rfc;
        cuerpo["userid"] = userid;
        cuerpo["password"] = pac.password;
        cuerpo["sucursal"] = sucursal;
        cuerpo[miembroUUID] = UUID;
        std::string respuesta;
        // The gateway's own exception is replaced by a general message that names the method, so
        // its cause does not reach the caller.
        try {
            respuesta = posteaGateway(settings(), host, endpoint, cuerpo.dump());
        } catch (const std::exception&) {
            throw Error(std::string("No pudo acceder al WS ") + metodo);
        }
        // An empty reply is returned as empty text and is no error; callers have to tell it from a
        // document. Other replies must be a JSON object, and they are written out again, so the
        // members and their order are kept but not the spacing.
        if (trim(respuesta).empty()) return "";
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(respuesta, nullptr, false);
        if (j.is_discarded() || !j.is_object()) throw Error("La respuesta del servicio no es un objeto JSON.");
        return j.dump();
    });
}

// The password argument is ignored: documentoCore sends the one stored for the provider account.
std::string TdmSFacturasCxC::obtenerXMLCore(const std::string& rfc, const std::string& userid,
                                            const std::string& /*password*/, const std::string& UUID, int empresa,
                                            int sucursal) {
    return documentoCore("obtenerXMLCore", "obtenerXML", "UUID", rfc, userid, UUID, empresa, sucursal);
}

// Same path as the XML, but this endpoint is given the UUID under the lower-case member "uuid".
// The password argument is ignored here too.
std::string TdmSFacturasCxC::obtenerPDFCore(const std::string& rfc, const std::string& userid,
                                            const std::string& /*password*/, const std::string& UUID,
                                            int empresa_id, int SucursalEquivalencia) {
    return documentoCore("obtenerPDFCore", "obtenerPDF", "uuid", rfc, userid, UUID, empresa_id,
                         SucursalEquivalencia);
}

// The stored PDF of an invoice of the company, else the service's, stored once fetched.
std::string TdmSFacturasCxC::pdfGuardado(const char* tabla, const char* llave, int empresa, int factura,
                                         const std::string& serie, const std::string& folio,
                                         const std::string& filepath, bool global) {
    const std::string facturas = global ? "facturas_globales" : "facturas_clientes";
    // Ownership is checked here because the query for the stored PDF below filters by invoice
    // alone. tabla, llave and facturas are joined into the SQL as text, so they must stay
    // constants of the code and not values from a request.
    if (!db().value<bool>("select exists (select 1 from " + facturas + " where " + llave +
                              " = $1 and empresa_id = $2)",
                          factura, empresa))
        throw Error("No se encontró la factura.");
    const TInfoEmpresa login = obtenerInfoEmpresa(empresa);
    auto guardado = db().value<std::optional<std::string>>(
        std::string("select factura_pdf from ") + tabla + " where " + llave + " = $1 order by ctid limit 1", factura);
    // A stored PDF ends the call before obtienePDF_WS, so filepath has no effect then and no copy
    // is written to disk.
    if (guardado) return *guardado;
    // The service's text is stored and returned as it came, still in Base64. An error in the fetch
    // or in writing the copy leaves before the store, so the next call asks the service again.
    const std::string pdf = obtienePDF_WS(empresa, login.usuario, login.password, serie, folio, filepath, 0);
    if (global) GuardaPDFGlobal(factura, pdf);
    else GuardaPDF(factura, pdf, 0);
    return pdf;
}

std::string TdmSFacturasCxC::obtenerFacturaPDF(int empresa, int /*sucursalId*/, int factura, const std::string& serie,
                                               const std::string& folio, const std::string& filepath,
                                               int usuarioId) {
    return logged("TdmSFacturasCxC.obtenerFacturaPDF", usuarioId, "Error en TdmSFacturasCxC.obtenerFacturaPDF ", [&] {
        std::string pdf = pdfGuardado("facturas_clientes_pdf", "factura_cliente_id", empresa, factura, serie, folio,
                                      filepath, false);
        // Logged after the PDF is in hand, so a failed request leaves no entry. The previous
        // status is left empty and the invoice's present one is given, since obtaining a PDF
        // changes no status.
        RegistraBitacora(empresa, usuarioId, factura, "FCC", "", obtenerEstatusFactura(factura), "Obtención de PDF");
        return pdf;
    });
}

std::string TdmSFacturasCxC::obtenerFacturaGlobalPDF(int empresa, int /*sucursalId*/, int factura,
                                                     const std::string& serie, const std::string& folio,
                                                     const std::string& filepath, int usuarioId) {
    return logged("TdmSFacturasCxC.obtenerFacturaGlobalPDF", usuarioId,
                  "Error en TdmSFacturasCxC.obtenerFacturaGlobalPDF ", [&] {
        return pdfGuardado("facturas_globales_pdf", "factura_global_id", empresa, factura, serie, folio, filepath,
                           true);
    });
}

std::string TdmSFacturasCxC::obtienePDF_WS(int empresa, const std::string& usuario, const std::string& contrasena,
                                           const std::string& serie, const std::string& folio,
                                           const std::string& filePath, int usuario_id) {
    const char* const prefijo = "Error en TdmSFacturasCxC.obtienePDF_WS ";
    return logged("TdmSFacturasCxC.obtienePDF_WS", usuario_id, prefijo, [&] {
        const std::string host = obtenerHostFactVentas(empresa);
        if (trim(host).empty()) throw Error(std::string(prefijo) + "\r\nNo se ha establecido el parámetro del WS");
        services::srvFacturacionPortType ws = services::GetsrvFacturacionPortType(host, true, "", settings());
        // The directory is resolved before the service is called; one that does not qualify just
        // means no copy. folioEntero runs as an argument of GeneraPDF, so a folio that is not a
        // number fails without a request being sent.
        const std::optional<fs::path> copia = dentroDeBase(settings().installation("pdf_copias_dir"), filePath);
        const std::string pdf = ws.GeneraPDF(usuario, contrasena, serie, folioEntero(folio), "", "DIGIFACT");
        // The file gets the decoded bytes, while the caller gets the Base64 text.
        if (copia) escribeCopia(*copia, base64Decode(pdf));
        return pdf;
    });
}

std::string TdmSFacturasCxC::ObtenerXMLAcuse(int factura_id) {
    return guarded("Error en TdmSFacturasCxC.ObtenerXMLAcuse ", [&] {
        auto x = db().value<std::optional<std::string>>(R"(
            select d.xml_cancelacion from facturas_clientes f
              join documentos_cxc d on d.documento_cxc_id = f.documento_cxc_id
             where f.factura_cliente_id = $1 limit 1)", factura_id);
        // A null acknowledgement, as on an invoice not cancelled through the provider, is answered
        // with empty text and not with an error.
        return x.value_or("");
    });
}

bool TdmSFacturasCxC::VigenciaFactura32() {
    // The database's date decides, not this machine's clock: true up to 31 December 2017, false
    // from 1 January 2018.
    return guarded("Error en TdmSFacturasCxC.VigenciaFactura32. ",
                   [&] { return db().value<bool>("select current_date < date '2018-01-01'"); });
}

}  // namespace zf::invoicing
