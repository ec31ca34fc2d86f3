// The station control system's daily settlement file (root `poliza`): a typed view over its XML
// document. Every read goes to the document; reading a member the element lacks adds it, empty, first.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
// Declaring these two names keeps pugixml out of this header, since the classes below need only
// pointers and references to them. Code that works on what dom() returns has to include pugixml
// itself.
struct xml_node_struct;
class xml_document;
}  // namespace pugi

namespace zf::station {

// The document object: text is read in the encoding its declaration states; a DOCTYPE is skipped and no
// entity other than XML's own is expanded.
class XMLDocument {
public:
    // Constructor and destructor are defined out of line because doc_ is a unique_ptr to a type
    // that is incomplete here; a destructor generated in this header would not compile.
    XMLDocument();
    ~XMLDocument();
    XMLDocument(const XMLDocument&) = delete;
    XMLDocument& operator=(const XMLDocument&) = delete;

    void loadFromBytes(std::string_view bytes);  // raises when the text is not well-formed XML
    std::string xml() const;                     // the document as it stands in memory, UTF-8
    // Dereferences doc_ without a check, so the constructor has to fill it. Nodes already handed
    // out point into the same tree: they see changes made through this reference, and they dangle
    // once their element is removed.
    pugi::xml_document& dom() { return *doc_; }

private:
    std::unique_ptr<pugi::xml_document> doc_;
};

// One element of the document. The typed nodes below add their members; what the file holds beside
// them is read by name here, and these lookups never create anything.
class XMLNode {
public:
    // Stands for "none": the pointer is null and the node tests false. child() answers this way
    // when the name is missing, so test its result before reading from it.
    XMLNode() = default;
    // Wraps an element without owning it, so the node must not outlive the XMLDocument that holds
    // the tree. Copies share the element: a value set through one is read through the other.
    explicit XMLNode(pugi::xml_node_struct* e) : e_(e) {}
    explicit operator bool() const { return e_ != nullptr; }
    pugi::xml_node_struct* element() const { return e_; }

    std::string nodeName() const;
    // A missing attribute and an empty one are different answers here. A typed getter loses that
    // difference, because it adds the missing member.
    std::optional<std::string> attribute(std::string_view name) const;  // absent: none
    // Use this to ask whether a part exists. On a root without balances, Get_Balances() adds the
    // element, while child("balances") gives none and leaves the document as it was.
    XMLNode child(std::string_view name) const;                          // first of that name, or none
    int childCount() const;                                              // element children
    XMLNode childAt(int index) const;                                    // raises outside 0..count-1
    std::string text() const;  // the element's text; raises on none

protected:
    // Tells the helpers where a scalar member lives. The name does not settle it: `referencia` is
    // an attribute of cliente but a child element of that client's transaccion.
    enum class Form { Attribute, Element };
    // The read and write helpers pair up with the type words of the member lists: Text with Texto,
    // Integer with Entero, Decimal with Decimal. They are const because the pointer stays the
    // same, though the element behind it may change, even on a read.
    std::string readText(Form f, const char* name) const;
    int32_t readInteger(Form f, const char* name) const;
    double readDecimal(Form f, const char* name) const;
    void writeText(Form f, const char* name, const std::string& value) const;
    void writeInteger(Form f, const char* name, int32_t value) const;
    void writeDecimal(Form f, const char* name, double value) const;
    // Since a missing child is created, a chain such as Get_Resumen().Get_Egresos() needs no test
    // for none. The price is that merely walking the tree can add empty elements, which xml() then
    // writes out.
    pugi::xml_node_struct* node(const char* name) const;  // created when missing
    int itemCount(const char* item) const;
    pugi::xml_node_struct* item(const char* item, int index) const;
    pugi::xml_node_struct* addItem(const char* item) const;
    pugi::xml_node_struct* insertItem(const char* item, int index) const;

private:
    // Not owned. The element is freed with its document's tree, and this pointer is not told.
    pugi::xml_node_struct* e_ = nullptr;
};

// The 45 node kinds of the file, as data: N(suffix, path, collection, members). The members of a kind,
// in the file's order: A attribute, E value element (property, XML name, type), H child node and I
// repeated items (property, XML name, node kind). The class of a kind is IXMLPoliza + suffix.
// clang-format off
#define ZF_POLIZA_NODOS(N) \
    N(, "poliza", false, ZF_M_poliza) \
    N(_balances, "poliza/balances", true, ZF_M_balances) \
    N(_balances_liquidacion, "poliza/balances/liquidacion", false, ZF_M_liquidacion) \
    N(_balances_liquidacion_general, "poliza/balances/liquidacion/general", false, ZF_M_general) \
    N(_balances_liquidacion_resumen, "poliza/balances/liquidacion/resumen", false, ZF_M_resumen) \
    N(_balances_liquidacion_resumen_egresos, "poliza/balances/liquidacion/resumen/egresos", true, ZF_M_resumen_egresos) \
    N(_balances_liquidacion_resumen_egresos_concepto, "poliza/balances/liquidacion/resumen/egresos/concepto", false, ZF_M_resumen_egresos_concepto) \
    N(_balances_liquidacion_resumen_ingresos, "poliza/balances/liquidacion/resumen/ingresos", true, ZF_M_resumen_ingresos) \
    N(_balances_liquidacion_resumen_ingresos_concepto, "poliza/balances/liquidacion/resumen/ingresos/concepto", false, ZF_M_concepto_importe) \
    N(_balances_liquidacion_resumen_balance, "poliza/balances/liquidacion/resumen/balance", true, ZF_M_resumen_balance) \
    N(_balances_liquidacion_resumen_balance_concepto, "poliza/balances/liquidacion/resumen/balance/concepto", false, ZF_M_concepto_importe) \
    N(_balances_liquidacion_egresos, "poliza/balances/liquidacion/egresos", true, ZF_M_egresos) \
    N(_balances_liquidacion_egresos_venta, "poliza/balances/liquidacion/egresos/venta", false, ZF_M_venta) \
    N(_balances_liquidacion_identificadores, "poliza/balances/liquidacion/identificadores", true, ZF_M_identificadores) \
    N(_balances_liquidacion_identificadores_seccion, "poliza/balances/liquidacion/identificadores/seccion", true, ZF_M_seccion) \
    N(_balances_liquidacion_identificadores_seccion_estacion, "poliza/balances/liquidacion/identificadores/seccion/estacion", true, ZF_M_estacion) \
    N(_balances_liquidacion_identificadores_seccion_estacion_cliente, "poliza/balances/liquidacion/identificadores/seccion/estacion/cliente", true, ZF_M_cliente) \
    N(_balances_liquidacion_identificadores_seccion_estacion_cliente_transaccion, "poliza/balances/liquidacion/identificadores/seccion/estacion/cliente/transaccion", false, ZF_M_cliente_transaccion) \
    N(_balances_liquidacion_tarjetas_bancarias, "poliza/balances/liquidacion/tarjetas_bancarias", true, ZF_M_tarjetas_bancarias) \
    N(_balances_liquidacion_tarjetas_bancarias_emisor, "poliza/balances/liquidacion/tarjetas_bancarias/emisor", true, ZF_M_tarjetas_emisor) \
    N(_balances_liquidacion_tarjetas_bancarias_emisor_transaccion, "poliza/balances/liquidacion/tarjetas_bancarias/emisor/transaccion", false, ZF_M_tarjetas_transaccion) \
    N(_balances_liquidacion_tarjetas_bancarias_emisor_transaccion_referencias, "poliza/balances/liquidacion/tarjetas_bancarias/emisor/transaccion/referencias", false, ZF_M_tarjetas_referencias) \
    N(_balances_liquidacion_tarjetas_bancarias_emisor_transaccion_referencias_comprobante, "poliza/balances/liquidacion/tarjetas_bancarias/emisor/transaccion/referencias/comprobante", false, ZF_M_comprobante) \
    N(_balances_liquidacion_gastos, "poliza/balances/liquidacion/gastos", false, ZF_M_gastos) \
    N(_balances_liquidacion_gastos_concepto, "poliza/balances/liquidacion/gastos/concepto", false, ZF_M_gastos_concepto) \
    N(_balances_liquidacion_vales_electronicos, "poliza/balances/liquidacion/vales_electronicos", true, ZF_M_vales_electronicos) \
    N(_balances_liquidacion_vales_electronicos_emisor, "poliza/balances/liquidacion/vales_electronicos/emisor", true, ZF_M_electronicos_emisor) \
    N(_balances_liquidacion_vales_electronicos_emisor_transaccion, "poliza/balances/liquidacion/vales_electronicos/emisor/transaccion", false, ZF_M_electronicos_transaccion) \
    N(_balances_liquidacion_vales_electronicos_emisor_transaccion_referencias, "poliza/balances/liquidacion/vales_electronicos/emisor/transaccion/referencias", false, ZF_M_electronicos_referencias) \
    N(_balances_liquidacion_vales_electronicos_emisor_transaccion_referencias_comprobante, "poliza/balances/liquidacion/vales_electronicos/emisor/transaccion/referencias/comprobante", false, ZF_M_comprobante) \
    N(_balances_liquidacion_vales_comerciales, "poliza/balances/liquidacion/vales_comerciales", true, ZF_M_vales_comerciales) \
    N(_balances_liquidacion_vales_comerciales_emisor, "poliza/balances/liquidacion/vales_comerciales/emisor", true, ZF_M_comerciales_emisor) \
    N(_balances_liquidacion_vales_comerciales_emisor_transaccion, "poliza/balances/liquidacion/vales_comerciales/emisor/transaccion", false, ZF_M_comerciales_transaccion) \
    N(_balances_liquidacion_vales_comerciales_emisor_transaccion_referencias, "poliza/balances/liquidacion/vales_comerciales/emisor/transaccion/referencias", false, ZF_M_comerciales_referencias) \
    N(_balances_liquidacion_vales_comerciales_emisor_transaccion_referencias_comprobante, "poliza/balances/liquidacion/vales_comerciales/emisor/transaccion/referencias/comprobante", false, ZF_M_comprobante) \
    N(_balances_liquidacion_vales_comerciales_emisor_transaccion_consumos, "poliza/balances/liquidacion/vales_comerciales/emisor/transaccion/consumos", false, ZF_M_consumos) \
    N(_balances_liquidacion_vales_comerciales_emisor_transaccion_consumos_producto, "poliza/balances/liquidacion/vales_comerciales/emisor/transaccion/consumos/producto", false, ZF_M_consumos_producto) \
    N(_impuestos, "poliza/impuestos", true, ZF_M_impuestos) \
    N(_impuestos_liquidacion, "poliza/impuestos/liquidacion", true, ZF_M_impuestos_liquidacion) \
    N(_impuestos_liquidacion_producto, "poliza/impuestos/liquidacion/producto", false, ZF_M_impuestos_producto) \
    N(_estadisticas, "poliza/estadisticas", true, ZF_M_estadisticas) \
    N(_estadisticas_periodo, "poliza/estadisticas/periodo", true, ZF_M_periodo) \
    N(_estadisticas_periodo_producto, "poliza/estadisticas/periodo/producto", false, ZF_M_periodo_producto) \
    N(_inventario, "poliza/inventario", true, ZF_M_inventario) \
    N(_inventario_producto, "poliza/inventario/producto", false, ZF_M_inventario_producto)

// A ZF_M_ list takes the class suffix S and four macros, and calls one of them per member, so the
// caller decides what a member becomes. With ZF_POLIZA_DA passed as A, the entry A(S, Id, "id",
// Entero) turns into int32_t Get_Id() const and void Set_Id(const int32_t& value) const. An entry
// added to a list shows up in each expansion of it.
#define ZF_M_poliza(S, A, E, H, I) A(S, Id, "id", Entero) A(S, Fecha, "fecha", Texto) \
    H(S, Balances, "balances", _balances) H(S, Impuestos, "impuestos", _impuestos) \
    H(S, Estadisticas, "estadisticas", _estadisticas) H(S, Inventario, "inventario", _inventario)
#define ZF_M_balances(S, A, E, H, I) I(S, Liquidacion, "liquidacion", _balances_liquidacion)
#define ZF_M_liquidacion(S, A, E, H, I) A(S, Id, "id", Entero) \
    H(S, General, "general", _balances_liquidacion_general) H(S, Resumen, "resumen", _balances_liquidacion_resumen) \
    H(S, Egresos, "egresos", _balances_liquidacion_egresos) \
    H(S, Identificadores, "identificadores", _balances_liquidacion_identificadores) \
    H(S, Tarjetas_bancarias, "tarjetas_bancarias", _balances_liquidacion_tarjetas_bancarias) \
    H(S, Gastos, "gastos", _balances_liquidacion_gastos) \
    H(S, Vales_electronicos, "vales_electronicos", _balances_liquidacion_vales_electronicos) \
    H(S, Vales_comerciales, "vales_comerciales", _balances_liquidacion_vales_comerciales)
// Dates are Texto here and in the other lists, so a caller that needs a date has to parse the
// string.
#define ZF_M_general(S, A, E, H, I) E(S, Liquidacion, "liquidacion", Entero) E(S, Fecha, "fecha", Texto) \
    E(S, Iddesp, "iddesp", Entero) E(S, Despachador, "despachador", Texto) E(S, Cortes, "cortes", Texto) \
    E(S, Supervisor, "supervisor", Texto) E(S, Fechaturno, "fechaturno", Texto) E(S, Sucursal, "sucursal", Entero)
#define ZF_M_resumen(S, A, E, H, I) H(S, Egresos, "egresos", _balances_liquidacion_resumen_egresos) \
    H(S, Ingresos, "ingresos", _balances_liquidacion_resumen_ingresos) \
    H(S, Balance, "balance", _balances_liquidacion_resumen_balance)
#define ZF_M_resumen_egresos(S, A, E, H, I) I(S, Concepto, "concepto", _balances_liquidacion_resumen_egresos_concepto)
// These conceptos have descripcion and cantidad, which those of ingresos and balance lack. That is
// why they do not share ZF_M_concepto_importe.
#define ZF_M_resumen_egresos_concepto(S, A, E, H, I) A(S, Relacion, "relacion", Texto) A(S, Nombre, "nombre", Texto) \
    E(S, Descripcion, "descripcion", Texto) E(S, Cantidad, "cantidad", Decimal) E(S, Importe, "importe", Decimal)
#define ZF_M_resumen_ingresos(S, A, E, H, I) I(S, Concepto, "concepto", _balances_liquidacion_resumen_ingresos_concepto)
#define ZF_M_resumen_balance(S, A, E, H, I) I(S, Concepto, "concepto", _balances_liquidacion_resumen_balance_concepto)
#define ZF_M_concepto_importe(S, A, E, H, I) A(S, Relacion, "relacion", Texto) A(S, Nombre, "nombre", Texto) \
    E(S, Importe, "importe", Decimal)
#define ZF_M_egresos(S, A, E, H, I) I(S, Venta, "venta", _balances_liquidacion_egresos_venta)
// Clave is Texto here, in cliente_transaccion and in consumos_producto, but Entero under
// impuestos, estadisticas and inventario. Matching a clave across these parts means converting one
// side, and a text such as "007" loses its zeros as an integer.
#define ZF_M_venta(S, A, E, H, I) A(S, Nombre, "nombre", Texto) E(S, Clave, "clave", Texto) \
    E(S, Cantidad, "cantidad", Decimal) E(S, Precio, "precio", Decimal) E(S, Total, "total", Decimal) \
    E(S, Referencia, "referencia", Texto)
// Seccion, estacion and cliente are items and collections at once. Reaching a transaccion takes
// Get_Seccion, Get_Estacion, Get_Cliente and Get_Transaccion in turn, each index bounded by
// Count() of the node it is asked of.
#define ZF_M_identificadores(S, A, E, H, I) I(S, Seccion, "seccion", _balances_liquidacion_identificadores_seccion)
#define ZF_M_seccion(S, A, E, H, I) A(S, Nombre, "nombre", Texto) \
    I(S, Estacion, "estacion", _balances_liquidacion_identificadores_seccion_estacion)
#define ZF_M_estacion(S, A, E, H, I) A(S, Numero, "numero", Entero) A(S, Nombre, "nombre", Texto) \
    I(S, Cliente, "cliente", _balances_liquidacion_identificadores_seccion_estacion_cliente)
#define ZF_M_cliente(S, A, E, H, I) A(S, Id, "id", Entero) A(S, Nombre, "nombre", Texto) \
    A(S, Referencia, "referencia", Texto) \
    I(S, Transaccion, "transaccion", _balances_liquidacion_identificadores_seccion_estacion_cliente_transaccion)
#define ZF_M_cliente_transaccion(S, A, E, H, I) A(S, Ticket, "ticket", Entero) E(S, Fecha, "fecha", Texto) \
    E(S, Producto, "producto", Texto) E(S, Clave, "clave", Texto) E(S, Cantidad, "cantidad", Decimal) \
    E(S, Precio, "precio", Decimal) E(S, Total, "total", Decimal) E(S, Referencia, "referencia", Texto)
#define ZF_M_tarjetas_bancarias(S, A, E, H, I) I(S, Emisor, "emisor", _balances_liquidacion_tarjetas_bancarias_emisor)
#define ZF_M_tarjetas_emisor(S, A, E, H, I) A(S, Id, "id", Entero) A(S, Nombre, "nombre", Texto) \
    A(S, Referencia, "referencia", Texto) \
    I(S, Transaccion, "transaccion", _balances_liquidacion_tarjetas_bancarias_emisor_transaccion)
// Entries follow the order of the file, so diferencia comes after referencias even though this
// parts it from the other E entries.
#define ZF_M_tarjetas_transaccion(S, A, E, H, I) A(S, Ticket, "ticket", Entero) E(S, Fecha, "fecha", Texto) \
    E(S, Importe, "importe", Decimal) \
    H(S, Referencias, "referencias", _balances_liquidacion_tarjetas_bancarias_emisor_transaccion_referencias) \
    E(S, Diferencia, "diferencia", Decimal)
#define ZF_M_tarjetas_referencias(S, A, E, H, I) \
    H(S, Comprobante, "comprobante", _balances_liquidacion_tarjetas_bancarias_emisor_transaccion_referencias_comprobante)
// Shared by the comprobante of tarjetas_bancarias, vales_electronicos and vales_comerciales. The
// referencias lists above it stay separate because each names a different comprobante class.
#define ZF_M_comprobante(S, A, E, H, I) E(S, Descripcion, "descripcion", Texto) E(S, Importe, "importe", Decimal)
// Concepto is an H entry, so Get_Concepto() takes no index and the class has no Count().
#define ZF_M_gastos(S, A, E, H, I) H(S, Concepto, "concepto", _balances_liquidacion_gastos_concepto)
#define ZF_M_gastos_concepto(S, A, E, H, I) E(S, Consecutivo, "consecutivo", Entero) \
    E(S, Descripcion, "descripcion", Texto) E(S, Importe, "importe", Decimal)
#define ZF_M_vales_electronicos(S, A, E, H, I) \
    I(S, Emisor, "emisor", _balances_liquidacion_vales_electronicos_emisor)
#define ZF_M_electronicos_emisor(S, A, E, H, I) A(S, Id, "id", Entero) A(S, Nombre, "nombre", Texto) \
    A(S, Referencia, "referencia", Entero) \
    I(S, Transaccion, "transaccion", _balances_liquidacion_vales_electronicos_emisor_transaccion)
#define ZF_M_electronicos_transaccion(S, A, E, H, I) A(S, Ticket, "ticket", Entero) E(S, Fecha, "fecha", Texto) \
    E(S, Importe, "importe", Decimal) \
    H(S, Referencias, "referencias", _balances_liquidacion_vales_electronicos_emisor_transaccion_referencias) \
    E(S, Diferencia, "diferencia", Entero)
#define ZF_M_electronicos_referencias(S, A, E, H, I) \
    H(S, Comprobante, "comprobante", _balances_liquidacion_vales_electronicos_emisor_transaccion_referencias_comprobante)
#define ZF_M_vales_comerciales(S, A, E, H, I) \
    I(S, Emisor, "emisor", _balances_liquidacion_vales_comerciales_emisor)
#define ZF_M_comerciales_emisor(S, A, E, H, I) A(S, Id, "id", Entero) A(S, Nombre, "nombre", Texto) \
    A(S, Referencia, "referencia", Texto) \
    I(S, Transaccion, "transaccion", _balances_liquidacion_vales_comerciales_emisor_transaccion)
// Consumos exists in this transaccion kind and in none of the others. Where the document must stay
// unchanged, probe with child("consumos") before calling Get_Consumos().
#define ZF_M_comerciales_transaccion(S, A, E, H, I) A(S, Ticket, "ticket", Entero) E(S, Fecha, "fecha", Texto) \
    E(S, Importe, "importe", Decimal) \
    H(S, Referencias, "referencias", _balances_liquidacion_vales_comerciales_emisor_transaccion_referencias) \
    E(S, Diferencia, "diferencia", Entero) \
    H(S, Consumos, "consumos", _balances_liquidacion_vales_comerciales_emisor_transaccion_consumos)
#define ZF_M_comerciales_referencias(S, A, E, H, I) \
    H(S, Comprobante, "comprobante", _balances_liquidacion_vales_comerciales_emisor_transaccion_referencias_comprobante)
#define ZF_M_consumos(S, A, E, H, I) \
    H(S, Producto, "producto", _balances_liquidacion_vales_comerciales_emisor_transaccion_consumos_producto)
#define ZF_M_consumos_producto(S, A, E, H, I) E(S, Descripcion, "descripcion", Texto) E(S, Clave, "clave", Texto) \
    E(S, Cantidad, "cantidad", Decimal) E(S, Precio, "precio", Decimal) E(S, Total, "total", Decimal) \
    E(S, Referencia, "referencia", Texto)
#define ZF_M_impuestos(S, A, E, H, I) I(S, Liquidacion, "liquidacion", _impuestos_liquidacion)
// Get_Liquidacion has two meanings on this path: on impuestos it takes an index and returns a
// node, and on that node it takes none and returns the integer attribute, as in
// impuestos.Get_Liquidacion(0).Get_Liquidacion().
#define ZF_M_impuestos_liquidacion(S, A, E, H, I) A(S, Liquidacion, "liquidacion", Entero) \
    A(S, Total, "total", Decimal) I(S, Producto, "producto", _impuestos_liquidacion_producto)
#define ZF_M_impuestos_producto(S, A, E, H, I) E(S, Nombre, "nombre", Texto) E(S, Clave, "clave", Entero) \
    E(S, Precio, "precio", Decimal) E(S, Referencia, "referencia", Texto) E(S, Cantidad, "cantidad", Decimal) \
    E(S, Importe, "importe", Decimal)
#define ZF_M_estadisticas(S, A, E, H, I) I(S, Periodo, "periodo", _estadisticas_periodo)
#define ZF_M_periodo(S, A, E, H, I) A(S, Hora, "hora", Texto) I(S, Producto, "producto", _estadisticas_periodo_producto)
#define ZF_M_periodo_producto(S, A, E, H, I) E(S, Nombre, "nombre", Texto) E(S, Clave, "clave", Entero) \
    E(S, Registros, "registros", Entero) E(S, Cantidad, "cantidad", Decimal) E(S, Importe, "importe", Decimal) \
    E(S, Referencia, "referencia", Texto)
#define ZF_M_inventario(S, A, E, H, I) I(S, Producto, "producto", _inventario_producto)
// The quantities are separate stored members. Setting Venta or Merma does not recompute Final, so
// code that changes one has to write the others that should agree with it.
#define ZF_M_inventario_producto(S, A, E, H, I) E(S, Clave, "clave", Entero) E(S, Descripcion, "descripcion", Texto) \
    E(S, Inicial, "inicial", Decimal) E(S, Final, "final", Decimal) E(S, Compra, "compra", Decimal) \
    E(S, Documentos, "documentos", Entero) E(S, Salida, "salida", Decimal) E(S, Salidadoc, "salidadoc", Decimal) \
    E(S, Venta, "venta", Decimal) E(S, Merma, "merma", Decimal) E(S, Mermadoc, "mermadoc", Decimal)
// clang-format on

#define ZF_POLIZA_TIPO_Entero int32_t
// The type word of a list entry is pasted after ZF_POLIZA_TIPO_, so a new word needs a line here.
// Decimal is a binary double: 0.1 + 0.2 does not equal 0.3, so round sums of importe before
// comparing them.
#define ZF_POLIZA_TIPO_Decimal double
#define ZF_POLIZA_TIPO_Texto std::string

// The class names must be known before the first class body, because the root comes first and its
// getters return classes defined further down. An incomplete return type is enough to declare a
// function. The root's empty suffix pastes to plain IXMLPoliza.
#define ZF_POLIZA_ADELANTA(S, ruta, col, M) class IXMLPoliza##S;
ZF_POLIZA_NODOS(ZF_POLIZA_ADELANTA)
#undef ZF_POLIZA_ADELANTA

#define ZF_POLIZA_DA(S, P, x, T) \
    ZF_POLIZA_TIPO_##T Get_##P() const; \
    void Set_##P(const ZF_POLIZA_TIPO_##T& value) const;
#define ZF_POLIZA_DH(S, P, x, C) IXMLPoliza##C Get_##P() const;
#define ZF_POLIZA_DI(S, P, x, C) \
    int Count() const; \
    IXMLPoliza##C Get_##P(int Index) const; \
    IXMLPoliza##C Add() const; \
    IXMLPoliza##C Insert(int Index) const;
#define ZF_POLIZA_DECLARA(S, ruta, col, M) \
    class IXMLPoliza##S : public XMLNode { \
    public: \
        IXMLPoliza##S() = default; \
        explicit IXMLPoliza##S(pugi::xml_node_struct* e) : XMLNode(e) {} \
        explicit IXMLPoliza##S(const XMLNode& n) : XMLNode(n) {} \
        M(S, ZF_POLIZA_DA, ZF_POLIZA_DA, ZF_POLIZA_DH, ZF_POLIZA_DI) \
    };
ZF_POLIZA_NODOS(ZF_POLIZA_DECLARA)
#undef ZF_POLIZA_DECLARA
#undef ZF_POLIZA_DA
#undef ZF_POLIZA_DH
#undef ZF_POLIZA_DI

// The root of the document: an empty document gets an empty `poliza`; a root of another name raises.
IXMLPoliza Getpoliza(XMLDocument& doc);

// The node kinds as a table, for whoever walks the format (the tests' schema check among them).
struct PolizaMember {
    enum class Form { Attribute, Element, Node, Items } form;
    const char* name;      // in the document
    const char* property;  // of the binding
    // For Node and Items, find the kind whose suffix equals this string to go one level down: the
    // root's member balances leads to "_balances", whose path is poliza/balances.
    const char* type;      // "Entero", "Decimal", "Texto" or the suffix of the member's node kind
};
struct PolizaNodeKind {
    const char* suffix;    // of the class name, "" for the root
    // Tells kinds apart where the element name cannot: poliza/balances/liquidacion and
    // poliza/impuestos/liquidacion end alike but have different members.
    const char* path;
    bool collection;
    std::vector<PolizaMember> members;
};
// A walk starts at the kind with the empty suffix and follows its Node and Items members. It ends
// by itself, because a child's path extends its parent's and so no kind contains itself.
const std::vector<PolizaNodeKind>& polizaNodeKinds();

}  // namespace zf::station
