// The ERP's payables service (RPC/encoded, SOAP 1.1): invoices and credits into its accounts
// payable, and their rejection or cancellation. Every property is always written; the requests
// carry the ERP database's password.
#pragma once
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/value.h"
#include "services/soap.h"

namespace zf::services {

// Tells the ERP which database to open. It is an argument of all five calls declared below instead
// of state of the client, so one client can serve documents bound for different databases.
struct TConexionDB {
    static constexpr const char* soapType = "TConexionDB";
    std::string host_db, name_db, user_db, pass_db;
    // Zero unless the caller sets it, and it is written even then, so a forgotten port goes out as
    // 0.
    int32_t port_db = 0;
    static constexpr auto fields() {
        using C = TConexionDB;
        using soap::field;
        return std::tuple{field("host_db", &C::host_db), field("name_db", &C::name_db), field("user_db", &C::user_db),
                          field("pass_db", &C::pass_db), field("port_db", &C::port_db)};
    }
};

// The header of an invoice. Its lines are not nested here: GeneraCXP takes them in a separate
// array, where each TFacturaDet carries a factura_id of its own.
struct TFactura {
    static constexpr const char* soapType = "TFactura";
    // Text here and in TAbono, but an int32_t in TAdjunto and TResp. Matching the two forms needs
    // a conversion, which can fail or lose the original form: "007" and "7" are different texts
    // for the same integer 7.
    std::string documento_id;
    int32_t factura_id = 0;
    int32_t empresa_id = 0;
    std::string empresa_rfc;
    std::string num_factura;
    int32_t sucursal_id = 0;
    int32_t planta_id = 0;
    // fecha_factura and factura_fecha are two properties, not one spelled twice: both are written,
    // and setting one leaves the other at its default.
    DateTime fecha_factura;
    DateTime factura_fecha;
    std::string descripcion;
    std::string socio_negocio_rfc;
    int32_t dias_credito = 0;
    DateTime fecha_vencimiento;
    DateTime fecha_programada;
    std::string observaciones;
    // Amounts are binary doubles, so sums of cents may be off in the last digits (0.1 + 0.2 is not
    // exactly 0.3). Nothing in the struct ties importe_total to its parts; whoever fills it must
    // keep them in agreement.
    double subtotal = 0;
    double iva = 0;
    double retencion_isr = 0;
    double retencion_iva = 0;
    double importe_total = 0;
    std::string cfd;
    double ieps = 0;
    double retencion_ice = 0;
    double retencion_flete = 0;
    std::string alertadup;
    bool reenvio = false;
    std::string versionxml;
    // Must name each member that is to travel. One added to the struct but not here still compiles
    // and is silently left out.
    static constexpr auto fields() {
        using C = TFactura;
        using soap::field;
        return std::tuple{field("documento_id", &C::documento_id), field("factura_id", &C::factura_id),
                          field("empresa_id", &C::empresa_id), field("empresa_rfc", &C::empresa_rfc),
                          field("num_factura", &C::num_factura), field("sucursal_id", &C::sucursal_id),
                          field("planta_id", &C::planta_id), field("fecha_factura", &C::fecha_factura),
                          field("factura_fecha", &C::factura_fecha), field("descripcion", &C::descripcion),
                          field("socio_negocio_rfc", &C::socio_negocio_rfc), field("dias_credito", &C::dias_credito),
                          field("fecha_vencimiento", &C::fecha_vencimiento),
                          field("fecha_programada", &C::fecha_programada), field("observaciones", &C::observaciones),
                          field("subtotal", &C::subtotal), field("iva", &C::iva),
                          field("retencion_isr", &C::retencion_isr), field("retencion_iva", &C::retencion_iva),
                          field("importe_total", &C::importe_total), field("cfd", &C::cfd), field("ieps", &C::ieps),
                          field("retencion_ice", &C::retencion_ice), field("retencion_flete", &C::retencion_flete),
                          field("alertadup", &C::alertadup), field("reenvio", &C::reenvio),
                          field("versionxml", &C::versionxml)};
    }
};

// One invoice line. Lines of several invoices share one flat array, so factura_id has to be set on
// each; renglon alone does not say which invoice a line belongs to.
struct TFacturaDet {
    static constexpr const char* soapType = "TFacturaDet";
    int32_t factura_id = 0;
    int32_t renglon = 0;
    double cantidad = 0;
    std::string descripcion;
    double costo_unidad = 0;
    std::string tipo_compra;
    int32_t centro_costos_id = 0;
    // Set by the caller, not worked out from cantidad and costo_unidad: 3 units at 10 leave it at
    // 0 until it is filled.
    double importe = 0;
    int32_t planta_id = 0;
    int32_t sucursal_id = 0;
    static constexpr auto fields() {
        using C = TFacturaDet;
        using soap::field;
        return std::tuple{field("factura_id", &C::factura_id), field("renglon", &C::renglon),
                          field("cantidad", &C::cantidad), field("descripcion", &C::descripcion),
                          field("costo_unidad", &C::costo_unidad), field("tipo_compra", &C::tipo_compra),
                          field("centro_costos_id", &C::centro_costos_id), field("importe", &C::importe),
                          field("planta_id", &C::planta_id), field("sucursal_id", &C::sucursal_id)};
    }
};

// Describes a file by where it is stored, its name, type and digest; there is no member for its
// bytes. Both GeneraCXP and GeneraAbonos take an array of these.
struct TAdjunto {
    static constexpr const char* soapType = "TAdjunto";
    int32_t documento_id = 0;
    int32_t adjunto_id = 0;
    std::string ruta_almacen, nombre_archivo, tipo, md5;
    static constexpr auto fields() {
        using C = TAdjunto;
        using soap::field;
        return std::tuple{field("documento_id", &C::documento_id), field("adjunto_id", &C::adjunto_id),
                          field("ruta_almacen", &C::ruta_almacen), field("nombre_archivo", &C::nombre_archivo),
                          field("tipo", &C::tipo), field("md5", &C::md5)};
    }
};

struct TAbono {
    static constexpr const char* soapType = "TAbono";
    std::string documento_id;
    int32_t abono_id = 0;
    int32_t empresa_id = 0;
    std::string empresa_rfc;
    int32_t sucursal_id = 0;
    DateTime fecha_abono;
    std::string socio_negocio_rfc;
    std::string tipo_aplicacion;
    std::string tipo_abono;
    double importe = 0;
    std::string referencia;
    std::string observaciones;
    std::string xml;
    bool reenvio = false;
    // Spelled xmlversion here but versionxml in TFactura. The spelling is part of the wire format
    // through fields(), so the two must not be made alike.
    std::string xmlversion;
    static constexpr auto fields() {
        using C = TAbono;
        using soap::field;
        return std::tuple{field("documento_id", &C::documento_id), field("abono_id", &C::abono_id),
                          field("empresa_id", &C::empresa_id), field("empresa_rfc", &C::empresa_rfc),
                          field("sucursal_id", &C::sucursal_id), field("fecha_abono", &C::fecha_abono),
                          field("socio_negocio_rfc", &C::socio_negocio_rfc),
                          field("tipo_aplicacion", &C::tipo_aplicacion), field("tipo_abono", &C::tipo_abono),
                          field("importe", &C::importe), field("referencia", &C::referencia),
                          field("observaciones", &C::observaciones), field("xml", &C::xml),
                          field("reenvio", &C::reenvio), field("xmlversion", &C::xmlversion)};
    }
};

struct TResp {
    static constexpr const char* soapType = "TResp";
    int32_t documento_id = 0;
    std::string errorDesc;
    static constexpr auto fields() {
        using soap::field;
        return std::tuple{field("documento_id", &TResp::documento_id), field("errorDesc", &TResp::errorDesc)};
    }
};

using TFacturas = std::vector<TFactura>;
using TFacturasDet = std::vector<TFacturaDet>;
using TAdjuntos = std::vector<TAdjunto>;
using TAbonos = std::vector<TAbono>;
using TRespuesta = std::vector<TResp>;

// The client of one server call; per-document outcomes come back in TResp.errorDesc, those of a
// rejection or cancellation in the text answer.
class IWSgeneraCXP_Q7 {
public:
    // Takes the client by value and moves it into the member; a caller who passes an lvalue keeps
    // a copy of its own.
    explicit IWSgeneraCXP_Q7(soap::Client client) : client_(std::move(client)) {}
    const std::string& endpoint() const { return client_.endpoint(); }
    const HttpOptions& http() const { return client_.httpOptions(); }

    // Three flat arrays go in one call: the invoices, and the lines and files of all of them
    // together, so the ids inside the elements are what can relate them.
    TRespuesta GeneraCXP(const std::string& sistema_id, const TConexionDB& conexionDB, const TFacturas& facturas,
                         const TFacturasDet& facturasDet, const TAdjuntos& adjuntos) const;
    TRespuesta GeneraAbonos(const std::string& sistema_id, const TConexionDB& conexionDB, const TAbonos& abonos,
                            const TAdjuntos& adjuntos) const;
    std::string RechazaFactura(const std::string& sistema_id, const std::string& documento_id,
                               const TConexionDB& conexionDB) const;
    // The one call without sistema_id. The other four take it first, so an argument list copied
    // from RechazaFactura does not fit here.
    std::string RechazaAbono(const std::string& documento_id, const TConexionDB& conexionDB) const;
    std::string CancelaFactura(const std::string& sistema_id, const std::string& documento_id,
                               const TConexionDB& conexionDB, const DateTime& fecha_cancelacion) const;

private:
    soap::Client client_;
};

// Without UseWSDL requests go to Addr exactly as given; with it Addr is the description of service
// "IWSgeneraCXP_Q7service", port "IWSgeneraCXP_Q7Port". An empty Addr is an error.
IWSgeneraCXP_Q7 GetIWSgeneraCXP_Q7(bool UseWSDL, const std::string& Addr, const Settings& settings);

}  // namespace zf::services
