// The origin catalog as data: the rows of each builder, and the two receivables families built from
// their concept and block tables.
#include "journal/origenes.h"

#include <array>
#include <cctype>
#include <memory>
#include <string_view>

#include "core/generalutils.h"
#include "db/connection.h"

namespace zf::journal {

const std::vector<ConceptoCxc>& conceptosCxc() {
    static const std::vector<ConceptoCxc> v = {
        {"CA", "CAR", "CARGO"},          {"NC", "NCC", "NOTA DE CARGO"},      {"OT", "OTC", "OTROS CARGOS"},
        {"AN", "ANT", "ANTICIPO"},       {"AB", "ABO", "ABONO"},              {"ND", "NCR", "NOTA DE CRÉDITO"},
        {"CM", "COM", "COMISIONES"},     {"CB", "COB", "COMISIONES BANCARIAS"}, {"CO", "COO", "COMISIONES OTROS"},
        {"OA", "OTA", "OTROS ABONOS"},   {"DE", "DEP", "DEPOSITO"},
    };
    return v;
}

namespace {

struct Origen {
    int id;
    const char* clave;
    const char* descripcion;
    const char* cuenta = "";
    const char* filaDescripcion = "";
    const char* referencia = "";
    const char* socio = "";
    const char* modulo = nullptr;  // the builder's, unless the row writes another
};

const Origen VtaCD[] = {
    {1, "DPDET", "DEPÓSITOS DETALLADO", "CUENTA CONTABLE ASIGNADA A LA CUENTA BANCARIA DEL DEPÓSITO", "REFERENCIA DEL DEPOSITO", "REFERENCIA DEL DOCUMENTO", "NO DISPONIBLE"},
    {2, "DPAGC", "DEPÓSITOS AGRUPADOS X CUENTA", "CUENTA CONTABLE ASIGNADA A LA CUENTA BANCARIA DEL DEPÓSITO", "NO DISPONIBLE", "NO DISPONIBLE", "NO DISPONIBLE"},
    {3, "DPACT", "DEPÓSITOS AGRUPADOS X CUENTA & TIPO", "CUENTA CONTABLE ASIGNADA A LA CUENTA BANCARIA DEL DEPÓSITO", "NO DISPONIBLE", "NO DISPONIBLE", "NO DISPONIBLE"},
    {4, "VCLTC", "VENTAS A CRÉDITO DE LIQUIDACIONES - AGRUPADAS POR TIPO DE CARTERA", "CUENTA CONTABLE ASIGNADA AL TIPO DE CARTERA", "DESCRIPCIÓN DEL TIPO DE CARTERA", "REFERENCIA DEL TIPO DE CARTERA", "NO DISPONIBLE"},
};
const Origen VtaVU[] = {
    {31, "VTCRI", "VENTAS A CRÉDITO DE LIQ APLICADAS CON IVA"},
    {32, "IVATC", "TOTAL IVA PRODUCTOS + TOTAL IVA OTROS PRODUCTOS EN LIQ APLICADAS"},
    {33, "TIVAP", "TOTAL IVA PRODUCTOS EN LIQ APLICADAS"},
    {34, "IVAPR", "IVA PRODUCTOS EN LIQ APLICADAS"},
    {35, "IVAVC", "TOTAL IVA VENTAS CREDITO EN LIQ APLICADAS"},
    {36, "IVAJR", "IVA JARREOS EN LIQ APLICADAS"},
};
const Origen VtaVUxPROD[] = {
    {61, "VTMAG", "VENTAS MAGNA - IVA - IEPS EN LIQ APLICADAS"},
    {62, "VTPRE", "VENTAS PREMIUM - IVA - IEPS EN LIQ APLICADAS"},
    {63, "VTDIE", "VENTAS DIESEL - IVA - IEPS EN LIQ APLICADAS"},
    {64, "VTOTR", "VENTAS OTROS PRODUCTOS - IVA EN LIQ APLICADAS"},
    {65, "IEMAG", "IEPS MAGNA EN LIQ APLICADAS"},
    {66, "IEPRE", "IEPS PREMIUM EN LIQ APLICADAS"},
    {67, "IEDIE", "IEPS DIESEL EN LIQ APLICADAS"},
    {68, "IEOTP", "IEPS OTROS PRODUCTOS EN LIQ APLICADAS"},
    {69, "JVTMG", "JARREOS VENTAS MAGNA - IVA - IEPS EN LIQ APLICADAS"},
    {70, "JVTPR", "JARREOS VENTAS PREMIUM - IVA - IEPS EN LIQ APLICADAS"},
    {71, "JVTDI", "JARREOS VENTAS DIESEL - IVA - IEPS EN LIQ APLICADAS"},
    {72, "JIEMG", "JARREOS IEPS MAGNA EN LIQ APLICADAS"},
    {73, "JIEPR", "JARREOS IEPS PREMIUM EN LIQ APLICADAS"},
    {74, "JIEDI", "JARREOS IEPS DIESEL EN LIQ APLICADAS"},
};
const Origen CxcCDFirst[] = {
    {24, "DEPDT", "DEPÓSITOS CXC DETALLADO X DEPÓSITO", "CUENTA CONTABLE ASIGNADA A LA CUENTA BANCARIA DEL DEPÓSITO", "DESCRIPCION DEL DOCUMENTO DE CXC", "REFERENCIA DEL DOCUMENTO DE CXC", "NOMBRE DEL SOCIO DE NEGOCIO DEL DOCTO DE CXC"},
    {25, "DEPGL", "DEPÓSITOS CXC DETALLADO x CTA BANCARIA", "CUENTA CONTABLE ASIGNADA A LA CUENTA BANCARIA DEL DEPÓSITO", "NO DISPONIBLE", "NO DISONIBLE", "NO DISPONIBLE"},
    {26, "ANTDT", "ANTICIPOS CXC DETALLADO x ANTICIPO - CUENTA BANCARIA", "CUENTA CONTABLE ASIGNADA A LA CUENTA BANCARIA DEL ANTICIPO", "DESCRIPCION DEL DOCUMENTO DE CXC", "REFERENCIA DEL DOCUMENTO DE CXC", "NOMBRE DEL SOCIO DE NEGOCIO DEL DOCTO DE CXC"},
    {27, "ANTGL", "ANTICIPOS CXC GLOBAL", "CUENTA CONTABLE ASIGNADA A LA CUENTA BANCARIA DEL ANTICIPO", "NO DISPONIBLE", "NO DISPONIBLE", "NO DISPONIBLE"},
    {28, "CARDS", "CARGOS DOCUMENTOS CXC X SOCIO", "CUENTA CONTABLE ASIGNADA AL SOCIO DE NEGOCIO", "NOMBRE DEL SOCIO DE NEGOCIO", "RFC DEL SOCIO DE NEGOCIO", "NOMBRE DEL SOCIO DE NEGOCIO"},
    {29, "ABODS", "ABONOS DOCUMENTOS CXC X SOCIO", "CUENTA CONTABLE ASIGNADA AL SOCIO DE NEGOCIO", "NOMBRE DEL SOCIO DE NEGOCIO", "RFC DEL SOCIO DE NEGOCIO", "NOMBRE DEL SOCIO DE NEGOCIO"},
    {36, "ANTDS", "ANTICIPOS CXC DETALLADO x ANTICIPO - SOCIO DE NEGOCIO", "CUENTA CONTABLE ASIGNADA AL SOCIO DE NEGOCIO", "DESCRIPCION DEL DOCUMENTO DE CXC", "REFERENCIA DEL DOCUMENTO DE CXC", "NOMBRE DEL SOCIO DE NEGOCIO DEL DOCTO DE CXC"},
    {389, "VTCCI", "VENTAS A CRÉDITO x CUENTA CONTABLE CLIENTE", "CUENTA CONTABLE ASIGNADA AL SOCIO DE NEGOCIO", "FIJO: VENTAS A CREDITO", "FIJO: VENTAS A CREDITO", "NO APLICA", "VENTAS"},
};
const Origen CxcCDLast[] = {
    {389, "DCCTC", "DOCUMENTOS DE CRÉDITO CARGOS - AGRUPADOS POR TIPO DE CARTERA", "CUENTA CONTABLE ASIGNADA AL TIPO DE CARTERA", "DESCRIPCIÓN DEL TIPO DE CARTERA", "REFERENCIA DEL TIPO DE CARTERA", "NO DISPONIBLE"},
    {390, "DCATC", "DOCUMENTOS DE CRÉDITO ABONOS - AGRUPADOS POR TIPO DE CARTERA", "CUENTA CONTABLE ASIGNADA AL TIPO DE CARTERA", "DESCRIPCIÓN DEL TIPO DE CARTERA", "REFERENCIA DEL TIPO DE CARTERA", "NO DISPONIBLE"},
};
const Origen CxcVUFirst[] = {
    {121, "IMPAP", "IMPORTE TOTAL APLICADO DE DOCTOS CXC TIPO CARGOS"},
    {122, "IVATO", "IVA TOTAL DEPÓSITOS y ANTICIPOS CXC"},
    {123, "IDPNA", "IVA DEPOSITOS CXC NO APLICADOS"},
    {124, "IANNA", "IVA ANTICIPOS CXC NO APLICADOS"},
    {125, "TPVCO", "IMPORTE COMISIONES TPV"},
    {126, "DEPTO", "IMPORTE TOTAL DE DEPOSITOS CXC"},
    {127, "IMOCA", "IMPORTE OTROS CARGOS CXC"},
    {128, "IMOAB", "IMPORTE OTROS ABONOS CXC"},
    {129, "IMCOM", "IMPORTE COMISIONES CXC"},
};
const Origen EmbCD[] = {
    {151, "DFERM", "DETALLE DE FACTURAS RELACIONADAS EMB MAGNA(SUBTOTAL+IEPS+FLETE)", "NO DISPONIBLE", "LEYENDA 'PROVISION DE COMPRAS' + PRODUCTO DE LA FACTURA", "NUMERO DE FACTURA", "NO DISPONIBLE"},
    {152, "DFERP", "DETALLE DE FACTURAS RELACIONADAS EMB PREMIUM(SUBTOTAL+IEPS+FLETE)", "NO DISPONIBLE", "LEYENDA 'PROVISION DE COMPRAS' + PRODUCTO DE LA FACTURA", "NUMERO DE FACTURA", "NO DISPONIBLE"},
    {153, "DFERD", "DETALLE DE FACTURAS RELACIONADAS EMB DIESEL(SUBTOTAL+IEPS+FLETE)", "NO DISPONIBLE", "LEYENDA 'PROVISION DE COMPRAS' + PRODUCTO DE LA FACTURA", "NUMERO DE FACTURA", "NO DISPONIBLE"},
    {154, "DPDEM", "IMPORTE DE DOCUMENTOS EMB TIPO ABONO-CAPTURA MANUAL-CON CUENTA BANCARIA DETALLADO", "CUENTA CONTABLE ASIGNADA A LA CUENTA BANCARIA DEL DOCUMENTO", "DESCRIPCION DEL DOCUMENTO", "REFERENCIA DEL DOCUMENTO", "NOMBRE DEL SOCIO DE NEGOCIO DEL DOCTO"},
    {155, "DPGEM", "IMPORTE DE DOCUMENTOS EMB TIPO ABONO-CAPTURA MANUAL-CON CUENTA BANCARIA x CTA BANCARIA", "CUENTA CONTABLE ASIGNADA A LA CUENTA BANCARIA DEL DOCUMENTO", "NO DISPONIBLE", "NO DISONIBLE", "NO DISPONIBLE"},
    {156, "APFRM", "IMPORTE APLICADO DE FACTURAS RELACIONADAS EMB MAGNA X FECHA APLICACION", "NO DISPONIBLE", "LEYENDA 'APLICACION DE PAGOS COMPRAS' + PRODUCTO DE LA FACTURA", "NUMERO DE FACTURA", "NO DISPONIBLE"},
    {157, "APFRP", "IMPORTE APLICADO DE FACTURAS RELACIONADAS EMB PREMIUM X FECHA APLICACION", "NO DISPONIBLE", "LEYENDA 'APLICACION DE PAGOS COMPRAS' + PRODUCTO DE LA FACTURA", "NUMERO DE FACTURA", "NO DISPONIBLE"},
    {158, "APFRD", "IMPORTE APLICADO DE FACTURAS RELACIONADAS EMB DIESEL X FECHA APLICACION", "NO DISPONIBLE", "LEYENDA 'APLICACION DE PAGOS COMPRAS' + PRODUCTO DE LA FACTURA", "NUMERO DE FACTURA", "NO DISPONIBLE"},
    {159, "APFAM", "IMPORTE APLICADO DE FACTURAS RELACIONADAS EMB MAGNA X FECHA ABONO", "NO DISPONIBLE", "LEYENDA 'APLICACION DE PAGOS COMPRAS' + PRODUCTO DE LA FACTURA", "NUMERO DE FACTURA", "NO DISPONIBLE"},
    {160, "APFAP", "IMPORTE APLICADO DE FACTURAS RELACIONADAS EMB PREMIUM X FECHA ABONO", "NO DISPONIBLE", "LEYENDA 'APLICACION DE PAGOS COMPRAS' + PRODUCTO DE LA FACTURA", "NUMERO DE FACTURA", "NO DISPONIBLE"},
    {161, "APFAD", "IMPORTE APLICADO DE FACTURAS RELACIONADAS EMB DIESEL X FECHA ABONO", "NO DISPONIBLE", "LEYENDA 'APLICACION DE PAGOS COMPRAS' + PRODUCTO DE LA FACTURA", "NUMERO DE FACTURA", "NO DISPONIBLE"},
};
const Origen EmbVU[] = {
    {181, "TOFR", "IMPORTE TOTAL DE FACTURAS RELACIONADAS EMB"},
    {182, "SUFR", "SUBTOTAL DE FACTURAS RELACIONADAS EMB"},
    {183, "IPFR", "IVA DE PRODUCTOS DE FACTURAS RELACIONADAS EMB"},
    {184, "FLFR", "FLETE DE FACTURAS RELACIONADAS EMB"},
    {185, "IFFR", "IVA DE FLETE DE FACTURAS RELACIONADAS EMB"},
    {186, "IEFR", "IEPS DE FACTURAS RELACIONADAS EMB"},
    {187, "REFR", "RETENCION DE FLETE DE FACTURAS RELACIONADAS EMB"},
    {188, "IRAEM", "IVA APLICADO DE FACTURAS RELACIONADAS EMB POR FECHA APLICACION"},
    {189, "IRAEA", "IVA APLICADO DE FACTURAS RELACIONADAS EMB POR FECHA ABONO"},
};
const Origen EmbVUxPROD[] = {
    {211, "TOFRM", "IMPORTE MAGNA DE FACTURAS RELACIONADAS EMB"},
    {212, "TOFRP", "IMPORTE PREMIUM DE FACTURAS RELACIONADAS EMB"},
    {213, "TOFRD", "IMPORTE DIESEL DE FACTURAS RELACIONADAS EMB"},
    {214, "SUFRM", "SUBTOTAL MAGNA DE FACTURAS RELACIONADAS EMB"},
    {215, "SUFRP", "SUBTOTAL PREMIUM DE FACTURAS RELACIONADAS EMB"},
    {216, "SUFRD", "SUBTOTAL DIESEL DE FACTURAS RELACIONADAS EMB"},
    {217, "IPFRM", "IVA MAGNA DE FACTURAS RELACIONADAS EMB"},
    {218, "IPFRP", "IVA PREMIUM DE FACTURAS RELACIONADAS EMB"},
    {219, "IPFRD", "IVA DIESEL DE FACTURAS RELACIONADAS EMB"},
    {220, "IFFRM", "IVA MAGNA DE FLETE DE FACTURAS RELACIONADAS EMB"},
    {221, "IFFRP", "IVA PREMIUM DE FLETE DE FACTURAS RELACIONADAS EMB"},
    {222, "IFFRD", "IVA DIESEL DE FLETE DE FACTURAS RELACIONADAS EMB"},
    {223, "IEFRM", "IEPS MAGNA DE FACTURAS RELACIONADAS EMB"},
    {224, "IEFRP", "IEPS PREMIUM DE FACTURAS RELACIONADAS EMB"},
    {225, "IEFRD", "IEPS DIESEL DE FACTURAS RELACIONADAS EMB"},
    {226, "REFRM", "RETENCION MAGNA DE FLETE DE FACTURAS RELACIONADAS EMB"},
    {227, "REFRP", "RETENCION PREMIUM DE FLETE DE FACTURAS RELACIONADAS EMB"},
    {228, "REFRD", "RETENCION DIESEL DE FLETE DE FACTURAS RELACIONADAS EMB"},
    {229, "FLFRM", "FLETE MAGNA DE FACTURAS RELACIONADAS EMB"},
    {230, "FLFRP", "FLETE PREMIUM DE FACTURAS RELACIONADAS EMB"},
    {213, "FLFRD", "FLETE DIESEL DE FACTURAS RELACIONADAS EMB"},
};
const Origen InvCD[] = {
    {244, "SBSXA", "SUBTOTAL SALIDAS DE ALMACEN X ARTICULO - FECHA MOVIMIENTO", "CUENTA CONTABLE ASIGNADA A LA SUBLINEA", "SUBTOTAL SALIDAS + DESCRIPCIÓN DEL ARTICULO", "DESCRIPCIÓN DE SUBLINEA", "NO DISPONIBLE"},
    {245, "IVSXA", "IVA SALIDAS DE ALMACEN X ARTICULO - FECHA MOVIMIENTO", "CUENTA CONTABLE ASIGNADA A LA SUBLINEA", "IVA SALIDAS + DESCRIPCIÓN DEL ARTICULO", "DESCRIPCIÓN DE SUBLINEA", "NO DISPONIBLE"},
    {246, "TOSXA", "TOTAL SALIDAS DE ALMACEN X ARTICULO - FECHA MOVIMIENTO", "CUENTA CONTABLE ASIGNADA A LA SUBLINEA", "TOTAL SALIDAS + DESCRIPCIÓN DEL ARTICULO", "DESCRIPCIÓN DE SUBLINEA", "NO DISPONIBLE"},
    {247, "SBDXA", "SUBTOTAL DEVOLUCIONES DE ALMACEN X ARTICULO", "CUENTA CONTABLE ASIGNADA A LA SUBLINEA", "SUBTOTAL DEVOLUCIONES + DESCRIPCIÓN DEL ARTICULO", "DESCRIPCIÓN DE SUBLINEA", "NO DISPONIBLE"},
    {248, "IVDXA", "IVA DEVOLUCIONES DE ALMACEN X ARTICULO", "CUENTA CONTABLE ASIGNADA A LA SUBLINEA", "IVA DEVOLUCIONES + DESCRIPCIÓN DEL ARTICULO", "DESCRIPCIÓN DE SUBLINEA", "NO DISPONIBLE"},
    {249, "TODXA", "TOTAL DEVOLUCIONES DE ALMACEN X ARTICULO", "CUENTA CONTABLE ASIGNADA A LA SUBLINEA", "TOTAL DEVOLUCIONES + DESCRIPCIÓN DEL ARTICULO", "DESCRIPCIÓN DE SUBLINEA", "NO DISPONIBLE"},
    {250, "TSCCA", "TOTAL SALIDAS DE ALMACEN X PARTIDA DE SALIDAS - FECHA MOVIMIENTO", "CUENTA CONTABLE ASIGNADA AL CENTRO DE CONSUMO", "LEYENDA FIJA (SALIDAS DEL DIA) + FOLIO DE SALIDA", "NOMBRE DEL ARTICULO", "NO DISPONIBLE"},
    {251, "TSSUB", "TOTAL SALIDAS DE ALMACEN x SUBLINEA - FECHA MOVIMIENTO", "CUENTA CONTABLE ASIGNADA A LA SUBLINEA", "LEYENDA FIJA - SALIDAS DEL DIA", "LEYENDA FIJA - SALIDAS DEL DIA", "NO DISPONIBLE"},
    {252, "SSSUB", "SUBTOTAL SALIDAS DE ALMACEN x SUBLINEA - FECHA MOVIMIENTO", "CUENTA CONTABLE ASIGNADA A LA SUBLINEA", "LEYENDA FIJA - SALIDAS DEL DIA", "LEYENDA FIJA - SALIDAS DEL DIA", "NO DISPONIBLE"},
    {253, "SSCCA", "SUBTOTAL SALIDAS DE ALMACEN X PARTIDA DE SALIDAS - FECHA MOVIMIENTO", "CUENTA CONTABLE ASIGNADA AL CENTRO DE CONSUMO", "LEYENDA FIJA (SALIDAS DEL DIA) + FOLIO DE SALIDA", "NOMBRE DEL ARTICULO", "NO DISPONIBLE"},
    {254, "SDNCR", "SUBTOTAL DEVOLUCIONES CON NOTA DE CREDITO X PARTIDA DE SALIDAS - FECHA MOVIMIENTO", "CUENTA CONTABLE ASIGNADA AL CENTRO DE CONSUMO", "LEYENDA FIJA (DEVOLUCIONES CON NOTA DE CREDITO DEL DIA) + FOLIO DE NOTA CREDITO", "NOMBRE DEL ARTICULO", "NO DISPONIBLE"},
    {255, "SDCCA", "SUBTOTAL DEVOLUCIONES DE CENTROS DE CONSUMO X PARTIDA DE ENTRADAS", "CUENTA CONTABLE ASIGNADA AL CENTRO DE CONSUMO", "LEYENDA FIJA (DEVOLUCIONES DE CENTRO CONSUMO DEL DIA) + FOLIO DE ENTRADA", "NOMBRE DEL ARTICULO", "NO DISPONIBLE"},
    {256, "SDCCS", "SUBTOTAL DEVOLUCIONES DE CENTROS DE CONSUMO X SUBLINEA", "CUENTA CONTABLE ASIGNADA AL CENTRO DE CONSUMO", "LEYENDA FIJA (DEVOLUCIONES DE CENTRO CONSUMO DEL DIA) + FOLIO DE ENTRADA", "NOMBRE DEL ARTICULO", "NO DISPONIBLE"},
    {257, "SBSAS", "SUBTOTAL SALIDAS DE ALMACEN X ARTICULO - FECHA SISTEMA", "CUENTA CONTABLE ASIGNADA A LA SUBLINEA", "SUBTOTAL SALIDAS + DESCRIPCIÓN DEL ARTICULO", "DESCRIPCIÓN DE SUBLINEA", "NO DISPONIBLE"},
    {258, "IVSAS", "IVA SALIDAS DE ALMACEN X ARTICULO - FECHA SISTEMA", "CUENTA CONTABLE ASIGNADA A LA SUBLINEA", "IVA SALIDAS + DESCRIPCIÓN DEL ARTICULO", "DESCRIPCIÓN DE SUBLINEA", "NO DISPONIBLE"},
    {259, "TOSAS", "TOTAL SALIDAS DE ALMACEN X ARTICULO - FECHA SISTEMA", "CUENTA CONTABLE ASIGNADA A LA SUBLINEA", "TOTAL SALIDAS + DESCRIPCIÓN DEL ARTICULO", "DESCRIPCIÓN DE SUBLINEA", "NO DISPONIBLE"},
    {260, "TSCCS", "TOTAL SALIDAS DE ALMACEN X PARTIDA DE SALIDAS - FECHA SISTEMA", "CUENTA CONTABLE ASIGNADA AL CENTRO DE CONSUMO", "LEYENDA FIJA (SALIDAS DEL DIA) + FOLIO DE SALIDA", "NOMBRE DEL ARTICULO", "NO DISPONIBLE"},
    {261, "TSSUS", "TOTAL SALIDAS DE ALMACEN x SUBLINEA - FECHA SISTEMA", "CUENTA CONTABLE ASIGNADA A LA SUBLINEA", "LEYENDA FIJA - SALIDAS DEL DIA", "LEYENDA FIJA - SALIDAS DEL DIA", "NO DISPONIBLE"},
    {262, "SSSUS", "SUBTOTAL SALIDAS DE ALMACEN x SUBLINEA - FECHA SISTEMA", "CUENTA CONTABLE ASIGNADA A LA SUBLINEA", "LEYENDA FIJA - SALIDAS DEL DIA", "LEYENDA FIJA - SALIDAS DEL DIA", "NO DISPONIBLE"},
    {263, "SSCCS", "SUBTOTAL SALIDAS DE ALMACEN X PARTIDA DE SALIDAS - FECHA SISTEMA", "CUENTA CONTABLE ASIGNADA AL CENTRO DE CONSUMO", "LEYENDA FIJA (SALIDAS DEL DIA) + FOLIO DE SALIDA", "NOMBRE DEL ARTICULO", "NO DISPONIBLE"},
    {264, "SDNCS", "SUBTOTAL DEVOLUCIONES CON NOTA DE CREDITO X PARTIDA DE SALIDAS - FECHA SISTEMA", "CUENTA CONTABLE ASIGNADA AL CENTRO DE CONSUMO", "LEYENDA FIJA (DEVOLUCIONES CON NOTA DE CREDITO DEL DIA) + FOLIO DE NOTA CREDITO", "NOMBRE DEL ARTICULO", "NO DISPONIBLE"},
};
const Origen InvVU[] = {
    {280, "IDENC", "IVA DEVOLUCIONES DE ALMACEN CON NOTA CREDITO"},
    {281, "TDENC", "TOTAL DEVOLUCIONES DE ALMACEN CON NOTA DE CREDITO"},
};


const std::vector<ConceptoCxc>& Conceptos = conceptosCxc();

struct Bloque {
    const char* termina;
    int primerId;
    const char* palabras;
    const char* cuenta = "";
};
const char* const CuentaSocio = "CUENTA CONTABLE ASIGNADA AL SOCIO DE NEGOCIO";
const char* const CuentaBancaria = "CUENTA CONTABLE ASIGNADA A LA CUENTA BANCARIA";

// Row sets of the receivables documents: pair + block letters.
const Bloque BloquesCD[] = {
    {"TSN", 37, "IMPORTE TOTAL - SOCIO DE NEGOCIO", CuentaSocio},
    {"SSN", 48, "IMPORTE SUBTOTAL - SOCIO DE NEGOCIO", CuentaSocio},
    {"ISN", 59, "IMPORTE IVA - SOCIO DE NEGOCIO", CuentaSocio},
    {"TCB", 70, "IMPORTE TOTAL - CUENTA BANCARIA", CuentaBancaria},
    {"SCB", 81, "IMPORTE SUBTOTAL - CUENTA BANCARIA", CuentaBancaria},
    {"ICB", 92, "IMPORTE IVA - CUENTA BANCARIA", CuentaBancaria},
    {"TAS", 301, "TOTAL APLICADO - SOCIO DE NEGOCIO", CuentaSocio},
    {"SAS", 312, "SUBTOTAL APLICADO - SOCIO DE NEGOCIO", CuentaSocio},
    {"IAS", 323, "IVA APLICADO - SOCIO DE NEGOCIO", CuentaSocio},
    {"EAS", 334, "IEPS APLICADO - SOCIO DE NEGOCIO", CuentaSocio},
    {"TAB", 345, "TOTAL APLICADO - CUENTA BANCARIA", CuentaBancaria},
    {"SAB", 356, "SUBTOTAL APLICADO - CUENTA BANCARIA", CuentaBancaria},
    {"IAB", 367, "IVA APLICADO - CUENTA BANCARIA", CuentaBancaria},
    {"EAB", 378, "IEPS APLICADO - CUENTA BANCARIA", CuentaBancaria},
};

// Single values of the receivables documents: triple + block letters.
const Bloque BloquesVU[] = {
    {"IT", 130, "IMPORTE TOTAL CXC"},     {"IS", 141, "IMPORTE SUBTOTAL CXC"}, {"II", 152, "IMPORTE IVA CXC"},
    {"TA", 163, "TOTAL APLICADO CXC"},    {"SA", 174, "SUBTOTAL APLICADO CXC"}, {"IA", 185, "IVA APLICADO CXC"},
    {"EA", 196, "IEPS APLICADO CXC"},
};

// Widths of the catalog's text columns, in characters.
constexpr int WidthDescripcionOrigen = 100, WidthClave = 5, WidthModulo = 3, WidthTexto = 300;

std::string cut(std::string_view s, int width) { return leftChars(s, size_t(width)); }

using Rows = std::vector<std::vector<Value>>;

void append(Rows& t, int id, std::string_view clave, std::string_view descripcion, int tipo, std::string_view modulo,
            std::string_view cuenta, std::string_view filaDescripcion, std::string_view referencia,
            std::string_view socio) {
    t.push_back({Value(int32_t(id)), Value(cut(descripcion, WidthDescripcionOrigen)), Value(cut(clave, WidthClave)),
                 Value(int32_t(tipo)), Value(cut(modulo, WidthModulo)), Value(cut(cuenta, WidthTexto)),
                 Value(cut(filaDescripcion, WidthTexto)), Value(cut(referencia, WidthTexto)),
                 Value(cut(socio, WidthTexto))});
}

template <size_t N>
void appendAll(Rows& t, const Origen (&rows)[N], int tipo, const char* modulo) {
    for (const Origen& o : rows)
        append(t, o.id, o.clave, o.descripcion, tipo, o.modulo ? o.modulo : modulo, o.cuenta, o.filaDescripcion,
               o.referencia, o.socio);
}

void appendCxcCD(Rows& t) {
    appendAll(t, CxcCDFirst, 2, "CXC");
    for (const Bloque& b : BloquesCD)
        for (size_t i = 0; i < Conceptos.size(); ++i)
            append(t, b.primerId + int(i), std::string(Conceptos[i].par) + b.termina,
                   std::string(Conceptos[i].nombre) + " " + b.palabras, 2, "CXC", b.cuenta,
                   "DESCRIPCION DEL DOCUMENTO DE CXC", "REFERENCIA DEL DOCUMENTO DE CXC",
                   "NOMBRE DEL SOCIO DE NEGOCIO DEL DOCTO DE CXC");
    appendAll(t, CxcCDLast, 2, "CXC");
}

void appendCxcVU(Rows& t) {
    appendAll(t, CxcVUFirst, 1, "CXC");
    for (const Bloque& b : BloquesVU)
        for (size_t i = 0; i < Conceptos.size(); ++i)
            append(t, b.primerId + int(i), std::string(Conceptos[i].triple) + b.termina,
                   std::string(Conceptos[i].nombre) + " " + b.palabras, 1, "CXC", "", "", "", "");
}

Rows rowsOf(Builder b) {
    Rows t;
    switch (b) {
        case Builder::VtaCD: appendAll(t, VtaCD, 2, "VEN"); break;
        case Builder::VtaVU: appendAll(t, VtaVU, 1, "VEN"); break;
        case Builder::VtaVUxPROD: appendAll(t, VtaVUxPROD, 1, "VEN"); break;
        case Builder::CxcCD: appendCxcCD(t); break;
        case Builder::CxcVU: appendCxcVU(t); break;
        case Builder::EmbCD: appendAll(t, EmbCD, 2, "EMB"); break;
        case Builder::EmbVU: appendAll(t, EmbVU, 1, "EMB"); break;
        case Builder::EmbVUxPROD: appendAll(t, EmbVUxPROD, 1, "EMB"); break;
        case Builder::InvCD: appendAll(t, InvCD, 2, "INV"); break;
        case Builder::InvVU: appendAll(t, InvVU, 1, "INV"); break;
    }
    return t;
}

constexpr size_t Builders = 10;

// The rows of every builder, made once: the catalog is literal data.
const Rows& rows(Builder b) {
    static const std::array<Rows, Builders> all = [] {
        std::array<Rows, Builders> a;
        for (size_t i = 0; i < Builders; ++i) a[i] = rowsOf(Builder(i));
        return a;
    }();
    return all[size_t(b)];
}

// The blocks, in catalog order: a block is present when the application has its module.
struct Block {
    const char* modulo;
    std::vector<Builder> builders;
};
const std::vector<Block>& blocks() {
    static const std::vector<Block> b = {
        {"VEN", {Builder::VtaCD, Builder::VtaVU, Builder::VtaVUxPROD}},
        {"CXC", {Builder::CxcCD, Builder::CxcVU}},
        {"EMB", {Builder::EmbCD, Builder::EmbVU, Builder::EmbVUxPROD}},
        {"INV", {Builder::InvCD, Builder::InvVU}},
    };
    return b;
}

// Bit i stands for block i; module ids compare exactly.
unsigned presentBlocks(const std::vector<std::string>& modulos) {
    unsigned mask = 0;
    for (size_t i = 0; i < blocks().size(); ++i)
        for (const auto& m : modulos)
            if (m == blocks()[i].modulo) mask |= 1u << i;
    return mask;
}

constexpr size_t ColClave = 2, ColDescripcion = 1;

bool isCodeChar(char c) { return std::isalnum(uint8_t(c)) || c == '_' || (uint8_t(c) & 0x80); }

}  // namespace

TablePtr emptyOrigenes() {
    auto t = std::make_shared<Table>();
    t->addColumn({"origen_id", FieldKind::Integer});
    t->addColumn({"descripcion_origen", FieldKind::String, WidthDescripcionOrigen});
    t->addColumn({"clave_origen", FieldKind::String, WidthClave});
    t->addColumn({"tipo", FieldKind::Integer});
    t->addColumn({"modulo", FieldKind::String, WidthModulo});
    t->addColumn({"cuenta_contable", FieldKind::String, WidthTexto});
    t->addColumn({"descripcion", FieldKind::String, WidthTexto});
    t->addColumn({"referencia", FieldKind::String, WidthTexto});
    t->addColumn({"socio_nombre", FieldKind::String, WidthTexto});
    t->createDataSet();
    return t;
}

void appendOrigenes(Table& t, Builder b) {
    for (const auto& row : rows(b)) t.appendRow(row);
}

std::vector<std::string> modulosPoliza(db::Connection& c, const std::string& aplicacionId, bool blankIsEvery) {
    db::Result r = c.query(R"(
        select mp.modulo_id
          from aplicaciones.apl_modulos am
          join modulos_polizas mp on mp.modulo_aplicacion_id = am.modulo_id
         where case when btrim($1) = '' then $2 or am.aplicacion_id = 'JX'
                    else am.aplicacion_id in ($1, 'JX') end)", aplicacionId, blankIsEvery);
    std::vector<std::string> out;
    for (size_t i = 0; i < r.rowCount(); ++i) out.push_back(r.isNull(i, 0) ? "" : r.get<std::string>(i, 0));
    return out;
}

TablePtr obtenerOrigenes(db::Connection& c, const std::string& aplicacionId) {
    TablePtr t = emptyOrigenes();
    unsigned mask = presentBlocks(modulosPoliza(c, aplicacionId, true));
    for (size_t i = 0; i < blocks().size(); ++i)
        if (mask & (1u << i))
            for (Builder x : blocks()[i].builders) appendOrigenes(*t, x);
    return t;
}

FormulaDisplay::FormulaDisplay(const DataSource& origenes) {
    auto map = std::make_shared<Descripciones>();
    size_t clave = origenes.columnIndex("clave_origen"), descripcion = origenes.columnIndex("descripcion_origen");
    for (size_t r = 0; r < origenes.rowCount(); ++r) {
        std::string code = origenes.cell(r, clave).asString();
        if (code.find_first_not_of(' ') == std::string::npos) continue;
        map->emplace(std::move(code), origenes.cell(r, descripcion).asString());
    }
    descripciones_ = std::move(map);
}

// The descriptions of each set of blocks are literal data too, made once.
FormulaDisplay FormulaDisplay::ofApplication(db::Connection& c, const std::string& aplicacionId) {
    static const std::vector<std::shared_ptr<const Descripciones>> byMask = [] {
        std::vector<std::shared_ptr<const Descripciones>> v;
        for (unsigned mask = 0; mask < (1u << blocks().size()); ++mask) {
            auto map = std::make_shared<Descripciones>();
            for (size_t i = 0; i < blocks().size(); ++i)
                if (mask & (1u << i))
                    for (Builder x : blocks()[i].builders)
                        for (const auto& row : rows(x))
                            map->emplace(row[ColClave].asString(), row[ColDescripcion].asString());
            v.push_back(std::move(map));
        }
        return v;
    }();
    return FormulaDisplay(byMask[presentBlocks(modulosPoliza(c, aplicacionId, true))]);
}

// Works on the formula as written, so a description put in is never searched again.
std::string FormulaDisplay::operator()(const std::string& formula) const {
    if (formula.find_first_not_of(' ') == std::string::npos) return "";
    std::string out;
    size_t i = 0;
    while (i < formula.size()) {
        if (!isCodeChar(formula[i])) {
            out += formula[i++];
            continue;
        }
        size_t j = i;
        while (j < formula.size() && isCodeChar(formula[j])) ++j;
        std::string word = formula.substr(i, j - i);
        auto it = descripciones_->find(word);
        out += it == descripciones_->end() ? word : it->second;
        i = j;
    }
    return out;
}

}  // namespace zf::journal
