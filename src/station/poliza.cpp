// The station control system's daily settlement file: a typed view over its XML document.
#include "station/poliza.h"

#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <sstream>

#include "core/error.h"

namespace zf::station {

namespace {

// Wraps the bare pointer kept by XMLNode; the document still owns the element. With a null pointer
// pugixml gives an empty node, whose searches find nothing.
pugi::xml_node nodo(pugi::xml_node_struct* e) { return pugi::xml_node(e); }

std::string recortado(const char* s) {
    std::string_view v(s);
    size_t a = v.find_first_not_of(" \t\r\n"), b = v.find_last_not_of(" \t\r\n");
    // Text made up of blanks alone becomes empty, which the conversions then treat as null. The
    // end is inclusive, hence the + 1: in " 12 " a is 1 and b is 2, two characters.
    return a == std::string_view::npos ? std::string() : std::string(v.substr(a, b - a + 1));
}

// An empty text is a null value, which no number conversion accepts.
int32_t aEntero(const char* texto) {
    std::string t = recortado(texto);
    if (t.empty()) throw Error("Un valor nulo no se puede convertir a entero.");
    // from_chars does not accept a leading plus sign, so it is stepped over: "+5" reads as 5.
    const char* p = t.data() + (t[0] == '+' ? 1 : 0);
    int32_t v = 0;
    auto [fin, ec] = std::from_chars(p, t.data() + t.size(), v);
    // The number must take up the whole text, so "12x" and "12.5" are refused, as is a value
    // beyond 32 bits.
    if (ec != std::errc() || fin != t.data() + t.size()) throw Error("'" + t + "' no es un valor entero válido.");
    return v;
}

double aDecimal(const char* texto) {
    std::string t = recortado(texto);
    if (t.empty()) throw Error("Un valor nulo no se puede convertir a decimal.");
    const char* p = t.data() + (t[0] == '+' ? 1 : 0);
    double v = 0;
    auto [fin, ec] = std::from_chars(p, t.data() + t.size(), v);
    // from_chars also reads "inf" and "nan", so a result that is not finite is refused here. The
    // decimal separator is a point whatever the locale.
    if (ec != std::errc() || fin != t.data() + t.size() || !std::isfinite(v))
        throw Error("'" + t + "' no es un valor decimal válido.");
    return v;
}

// Marked noreturn so that childAt and item can end with it and need no return value after their
// loops.
[[noreturn]] void fueraDeRango(int index) {
    throw Error("Índice de lista fuera de límites (" + std::to_string(index) + ").");
}

}  // namespace

XMLDocument::XMLDocument() : doc_(std::make_unique<pugi::xml_document>()) {}
// Defined here, where pugixml is included, because destroying the unique_ptr needs the complete
// document type.
XMLDocument::~XMLDocument() = default;

// pugixml copies the bytes, so the caller may release them afterwards. Loading discards the
// previous tree, so nodes taken from it must not be used again.
void XMLDocument::loadFromBytes(std::string_view bytes) {
    // The default parse skips a DOCTYPE without reading it: no DTD, no entity of its own.
    pugi::xml_parse_result r = doc_->load_buffer(bytes.data(), bytes.size(), pugi::parse_default,
                                                 pugi::encoding_auto);
    if (!r)
        throw Error(std::string("El documento XML no es válido: ") + r.description() + " (posición " +
                    std::to_string(r.offset) + ").");
}

std::string XMLDocument::xml() const {
    std::ostringstream out;
    doc_->save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

std::string XMLNode::nodeName() const { return e_ ? nodo(e_).name() : ""; }

// Tells a missing attribute (nullopt) from one present but empty, and does not add it, unlike
// readText. The name is copied because pugixml needs a terminating zero, which a string_view may
// lack.
std::optional<std::string> XMLNode::attribute(std::string_view name) const {
    pugi::xml_attribute a = nodo(e_).attribute(std::string(name).c_str());
    if (!a) return std::nullopt;
    return std::string(a.value());
}

// Gives the first child of that name. If there is none the result wraps a null pointer, and text()
// throws on it.
XMLNode XMLNode::child(std::string_view name) const {
    return XMLNode(nodo(e_).child(std::string(name).c_str()).internal_object());
}

int XMLNode::childCount() const {
    int n = 0;
    for (pugi::xml_node c = nodo(e_).first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) ++n;
    return n;
}

XMLNode XMLNode::childAt(int index) const {
    int n = 0;
    // Counts just the elements, as childCount does, so text and comments do not shift the
    // positions. The counter starts at 0, so a negative index matches nothing and ends in the
    // range error.
    for (pugi::xml_node c = nodo(e_).first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && n++ == index) return XMLNode(c.internal_object());
    fueraDeRango(index);
}

std::string XMLNode::text() const {
    if (!e_) throw Error("El nodo no existe.");
    return nodo(e_).text().get();
}

// A member the element lacks is added, empty, then read: an attribute, or a child element after the others.
static pugi::xml_attribute atributo(pugi::xml_node e, const char* name) {
    pugi::xml_attribute a = e.attribute(name);
    return a ? a : e.append_attribute(name);
}
static pugi::xml_node elemento(pugi::xml_node e, const char* name) {
    pugi::xml_node c = e.child(name);
    return c ? c : e.append_child(name);
}

// Although const, it can change the document: the object holds only a pointer, and a missing
// member is created by the read. A later xml() will show it.
std::string XMLNode::readText(Form f, const char* name) const {
    pugi::xml_node e = nodo(e_);
    return f == Form::Attribute ? atributo(e, name).value() : elemento(e, name).text().get();
}

// A missing number is therefore added empty and then refused as null; the empty member stays in
// the document after the error.
int32_t XMLNode::readInteger(Form f, const char* name) const { return aEntero(readText(f, name).c_str()); }

double XMLNode::readDecimal(Form f, const char* name) const { return aDecimal(readText(f, name).c_str()); }

void XMLNode::writeText(Form f, const char* name, const std::string& value) const {
    pugi::xml_node e = nodo(e_);
    if (f == Form::Attribute) atributo(e, name).set_value(value.c_str());
    else elemento(e, name).text().set(value.c_str());
}

void XMLNode::writeInteger(Form f, const char* name, int32_t value) const {
    writeText(f, name, std::to_string(value));
}

void XMLNode::writeDecimal(Form f, const char* name, double value) const {
    char buf[64];
    // Writes the shortest text that readDecimal turns back into the same double, so 0.1 stays
    // "0.1". The buffer is large enough for any double, which is why the error code is ignored.
    auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    writeText(f, name, std::string(buf, fin));
}

pugi::xml_node_struct* XMLNode::node(const char* name) const { return elemento(nodo(e_), name).internal_object(); }

int XMLNode::itemCount(const char* item) const {
    int n = 0;
    for (pugi::xml_node c = nodo(e_).child(item); c; c = c.next_sibling(item)) ++n;
    return n;
}

// The index counts only the children with this name, the same ones as itemCount, so valid values
// run from 0 to that count less one.
pugi::xml_node_struct* XMLNode::item(const char* item, int index) const {
    int n = 0;
    if (index >= 0)
        for (pugi::xml_node c = nodo(e_).child(item); c; c = c.next_sibling(item))
            if (n++ == index) return c.internal_object();
    fueraDeRango(index);
}

pugi::xml_node_struct* XMLNode::addItem(const char* item) const { return nodo(e_).append_child(item).internal_object(); }

// At child position Index among the element's children; the count itself appends.
pugi::xml_node_struct* XMLNode::insertItem(const char* item, int index) const {
    // Positions here count every child element, unlike those of item. With children A, item, item,
    // inserting at 1 goes before the first item, whose own index is 0.
    int count = childCount();
    if (index < 0 || index > count) fueraDeRango(index);
    if (index == count) return addItem(item);
    return nodo(e_).insert_child_before(item, nodo(childAt(index).element())).internal_object();
}

// The type word in the node list is pasted onto these prefixes to choose the conversion. A new
// type needs an entry for reading, one for writing and its ZF_POLIZA_TIPO_ counterpart.
#define ZF_POLIZA_LEE_Entero readInteger
#define ZF_POLIZA_LEE_Decimal readDecimal
#define ZF_POLIZA_LEE_Texto readText
#define ZF_POLIZA_ESCRIBE_Entero writeInteger
#define ZF_POLIZA_ESCRIBE_Decimal writeDecimal
#define ZF_POLIZA_ESCRIBE_Texto writeText

#define ZF_POLIZA_VALOR(S, P, x, T, F) \
    ZF_POLIZA_TIPO_##T IXMLPoliza##S::Get_##P() const { return ZF_POLIZA_LEE_##T(Form::F, x); } \
    void IXMLPoliza##S::Set_##P(const ZF_POLIZA_TIPO_##T& value) const { ZF_POLIZA_ESCRIBE_##T(Form::F, x, value); }
#define ZF_POLIZA_FA(S, P, x, T) ZF_POLIZA_VALOR(S, P, x, T, Attribute)
#define ZF_POLIZA_FE(S, P, x, T) ZF_POLIZA_VALOR(S, P, x, T, Element)
// Reading a child node creates it when missing, so a chain of getters on an existing element does
// not meet a null node.
#define ZF_POLIZA_FH(S, P, x, C) \
    IXMLPoliza##C IXMLPoliza##S::Get_##P() const { return IXMLPoliza##C(node(x)); }
// The generated Count, Add and Insert have fixed names, so a node type can have just one list of
// items.
#define ZF_POLIZA_FI(S, P, x, C) \
    int IXMLPoliza##S::Count() const { return itemCount(x); } \
    IXMLPoliza##C IXMLPoliza##S::Get_##P(int Index) const { return IXMLPoliza##C(item(x, Index)); } \
    IXMLPoliza##C IXMLPoliza##S::Add() const { return IXMLPoliza##C(addItem(x)); } \
    IXMLPoliza##C IXMLPoliza##S::Insert(int Index) const { return IXMLPoliza##C(insertItem(x, Index)); }
#define ZF_POLIZA_DEFINE(S, ruta, col, M) M(S, ZF_POLIZA_FA, ZF_POLIZA_FE, ZF_POLIZA_FH, ZF_POLIZA_FI)
// Expands the node list into the bodies of all the typed accessors. The table at the end of the
// file expands the same list, so code and description cannot drift apart.
ZF_POLIZA_NODOS(ZF_POLIZA_DEFINE)

IXMLPoliza Getpoliza(XMLDocument& doc) {
    pugi::xml_node root = doc.dom().document_element();
    // A document without a root gets an empty poliza, so a new file can be built from scratch.
    if (!root) root = doc.dom().append_child("poliza");
    pugi::xml_attribute ns = root.attribute("xmlns");
    // The root must be named poliza and have no default namespace; an empty xmlns is accepted.
    if (std::string_view(root.name()) != "poliza" || (ns && *ns.value()))
        throw Error(std::string("El elemento raíz del documento no es poliza: ") + root.name() + ".");
    return IXMLPoliza(root.internal_object());
}

using Form = PolizaMember::Form;
#define ZF_POLIZA_TA(S, P, x, T) {Form::Attribute, x, #P, #T},
#define ZF_POLIZA_TE(S, P, x, T) {Form::Element, x, #P, #T},
#define ZF_POLIZA_TH(S, P, x, C) {Form::Node, x, #P, #C},
#define ZF_POLIZA_TI(S, P, x, C) {Form::Items, x, #P, #C},
#define ZF_POLIZA_TABLA(S, ruta, col, M) {#S, ruta, col, {M(S, ZF_POLIZA_TA, ZF_POLIZA_TE, ZF_POLIZA_TH, ZF_POLIZA_TI)}},

const std::vector<PolizaNodeKind>& polizaNodeKinds() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<PolizaNodeKind> kinds = {ZF_POLIZA_NODOS(ZF_POLIZA_TABLA)};
    return kinds;
}

}  // namespace zf::station
