/*
 * Sends payables, payments, rejections and cancellations to the ERP's service. Each method builds
 * a fresh request, adds its parameters in wire order, sends it through the held client and reads
 * the first element of the response, either as a TRespuesta or as plain text. The database
 * connection travels with each call, so nothing is remembered on this side between operations, and
 * the factory refuses to start without a configured address.
 */
#include "services/wsgeneracxp.h"

#include "core/error.h"

namespace zf::services {

TRespuesta IWSgeneraCXP_Q7::GeneraCXP(const std::string& sistema_id, const TConexionDB& conexionDB,
                                      const TFacturas& facturas, const TFacturasDet& facturasDet,
                                      const TAdjuntos& adjuntos) const {
    auto req = client_.request("GeneraCXP");
    // The quoted names become the element names, and facturas and facturasDet go out as two
    // separate parameters; nothing here checks that the details belong to the invoices.
    req.param("sistema_id", sistema_id)
        .param("conexionDB", conexionDB)
        .param("facturas", facturas)
        .param("facturasDet", facturasDet)
        .param("adjuntos", adjuntos);
    // With no element in the response this is a value-initialised TRespuesta, not an error; only
    // faults and failed transfers raise.
    return client_.send(req).returned<TRespuesta>();
}

TRespuesta IWSgeneraCXP_Q7::GeneraAbonos(const std::string& sistema_id, const TConexionDB& conexionDB,
                                         const TAbonos& abonos, const TAdjuntos& adjuntos) const {
    auto req = client_.request("GeneraAbonos");
    req.param("sistema_id", sistema_id).param("conexionDB", conexionDB).param("abonos", abonos).param("adjuntos", adjuntos);
    // Read in the same way as the result of GeneraCXP, so callers can handle both answers alike.
    return client_.send(req).returned<TRespuesta>();
}

std::string IWSgeneraCXP_Q7::RechazaFactura(const std::string& sistema_id, const std::string& documento_id,
                                            const TConexionDB& conexionDB) const {
    auto req = client_.request("RechazaFactura");
    // The order on the wire is sistema_id, documento_id, conexionDB. The first two are both texts,
    // so swapping them would go unnoticed by the compiler.
    req.param("sistema_id", sistema_id).param("documento_id", documento_id).param("conexionDB", conexionDB);
    return client_.send(req).returned<std::string>();
}

std::string IWSgeneraCXP_Q7::RechazaAbono(const std::string& documento_id, const TConexionDB& conexionDB) const {
    auto req = client_.request("RechazaAbono");
    // Unlike RechazaFactura, this operation sends no sistema_id; the document's id comes first.
    req.param("documento_id", documento_id).param("conexionDB", conexionDB);
    return client_.send(req).returned<std::string>();
}

std::string IWSgeneraCXP_Q7::CancelaFactura(const std::string& sistema_id, const std::string& documento_id,
                                            const TConexionDB& conexionDB, const DateTime& fecha_cancelacion) const {
    auto req = client_.request("CancelaFactura");
    req.param("sistema_id", sistema_id)
        .param("documento_id", documento_id)
        .param("conexionDB", conexionDB)
        .param("fecha_cancelacion", fecha_cancelacion);
    return client_.send(req).returned<std::string>();
}

IWSgeneraCXP_Q7 GetIWSgeneraCXP_Q7(bool UseWSDL, const std::string& Addr, const Settings& settings) {
    // Never a built-in address: the request carries the ERP database's password.
    const std::string addr = trim(Addr);
    // The check follows the trim, so an address of blanks alone is refused as well.
    if (addr.empty()) throw Error("No se ha configurado la dirección del servicio de cuentas por pagar del ERP.");
    // The two namespaces differ here: the operations and their actions use the longer one, as in
    // "urn:WSgeneraCXP_Q7Intf-IWSgeneraCXP_Q7#GeneraCXP", and the message types the shorter. The
    // true keeps an end-point read from the description on its own scheme and host, or on the
    // trusted list.
    return IWSgeneraCXP_Q7(soap::connect(
        soap::rpcEncoded("urn:WSgeneraCXP_Q7Intf-IWSgeneraCXP_Q7", "urn:WSgeneraCXP_Q7Intf"), addr, UseWSDL,
        "IWSgeneraCXP_Q7service", "IWSgeneraCXP_Q7Port", true, settings));
}

}  // namespace zf::services
