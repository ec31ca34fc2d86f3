/*
 * Checks the typed binding over poliza XML files, along with the generator and validator that
 * supply its test data. A test loads text into an XMLDocument, takes the root through Getpoliza
 * and walks down by getters, each of which returns a typed node or a converted value. The nodes
 * work on the document's own tree, so reading an absent member through its getter adds it and
 * shows up in xml(). Lookups by name through child() and attribute() add nothing, which lets the
 * tests tell the two apart.
 */
#include "station/poliza.h"

#include "archivo_poliza.h"
#include "testing.h"

namespace zf {
namespace {

using namespace station;

// The caller supplies the document so that it can still be inspected after the call, for example
// with xml() once getters have changed it.
IXMLPoliza carga(XMLDocument& doc, const std::string& xml) {
    doc.loadFromBytes(xml);
    return Getpoliza(doc);
}

TEST(Poliza, TheFormatHasItsFortyFiveNodeKinds) {
    const auto& kinds = polizaNodeKinds();
    EXPECT_EQ(kinds.size(), 45u);
    size_t colecciones = 0;
    for (const auto& k : kinds) {
        colecciones += k.collection;
        size_t items = 0;
        // A collection kind must have exactly one Items member and any other kind none. The
        // comparison adds 1 for each match.
        for (const auto& m : k.members) items += m.form == PolizaMember::Form::Items;
        EXPECT_EQ(items, k.collection ? 1u : 0u) << k.path;
    }
    EXPECT_EQ(colecciones, 20u);
    // The positions are part of what is checked, so reordering the kinds or their members breaks
    // these lines even if nothing is lost.
    EXPECT_STREQ(kinds.at(3).path, "poliza/balances/liquidacion/general");
    EXPECT_STREQ(kinds.at(3).members.at(2).property, "Iddesp");
}

TEST(Poliza, GeneratedFilesReadThroughTheBinding) {
    test::FormaPoliza f;
    f.liquidaciones = 3;
    f.combustibles = 2;
    f.otros = 1;
    f.clientes = 2;
    f.transacciones = 2;
    f.tarjetas = 1;
    f.electronicos = 1;
    f.comerciales = 1;
    f.consumos = 3;
    XMLDocument doc;
    IXMLPoliza p = carga(doc, test::archivoPoliza(f));
    ASSERT_EQ(p.Get_Balances().Count(), 3);
    // Item positions start at 0, so this is the third settlement. Its id, 1003, shows that the
    // generator numbers them from 1001.
    auto liq = p.Get_Balances().Get_Liquidacion(2);
    EXPECT_EQ(liq.Get_Id(), 1003);
    EXPECT_EQ(liq.Get_General().Get_Iddesp(), 10);
    EXPECT_EQ(liq.Get_General().Get_Fechaturno(), "10/03/2021-T1");
    auto egresos = liq.Get_Egresos();
    // Two fuels and one other product share a single list of sales, with the fuels first.
    ASSERT_EQ(egresos.Count(), 3);
    // A venta has both an attribute and a child element called nombre. Get_Nombre reads the
    // attribute; the element is reached only by name.
    EXPECT_EQ(egresos.Get_Venta(0).Get_Nombre(), "combustibles") << "the attribute";
    EXPECT_EQ(egresos.Get_Venta(1).child("nombre").text(), "PREMIUM") << "the element, by name";
    EXPECT_DOUBLE_EQ(egresos.Get_Venta(2).Get_Total(), 100.0);
    auto cliente = liq.Get_Identificadores().Get_Seccion(0).Get_Estacion(0).Get_Cliente(1);
    EXPECT_EQ(cliente.Get_Id(), 502);
    EXPECT_EQ(cliente.Count(), 2);
    EXPECT_EQ(cliente.Get_Transaccion(1).Get_Producto(), "MAGNA");
    auto tarjeta = liq.Get_Tarjetas_bancarias().Get_Emisor(0);
    EXPECT_EQ(tarjeta.Get_Referencia(), "BANCO1");
    EXPECT_DOUBLE_EQ(tarjeta.Get_Transaccion(0).Get_Referencias().Get_Comprobante().Get_Importe(), 150.0);
    // The same member name is text under the bank cards ("BANCO1") and a number here, so the two
    // branches need separate types.
    EXPECT_EQ(liq.Get_Vales_electronicos().Get_Emisor(0).Get_Referencia(), 3) << "an integer under this branch";
    auto consumos = liq.Get_Vales_comerciales().Get_Emisor(0).Get_Transaccion(0).child("consumos");
    ASSERT_EQ(consumos.childCount(), 3);
    // child() returns an untyped node, which is wrapped by hand in the type for its path to reach
    // Get_Clave.
    EXPECT_EQ(IXMLPoliza_balances_liquidacion_vales_comerciales_emisor_transaccion_consumos_producto(consumos.childAt(2))
                  .Get_Clave(),
              "1");
    auto ingreso = liq.Get_Resumen().Get_Ingresos().Get_Concepto(0);
    EXPECT_EQ(ingreso.Get_Relacion(), "efectivo");
    // Sales 500, credits 800, card 150, voucher 100, goods 300: cash is what is left.
    EXPECT_DOUBLE_EQ(ingreso.Get_Importe(), -850.0);
    EXPECT_EQ(p.Get_Inventario().Get_Producto(0).Get_Documentos(), 3);
}

TEST(Poliza, MissingMembersAreAddedEmptyWhenRead) {
    test::FormaPoliza f;
    f.identificadores = f.tarjetasBancarias = f.valesElectronicos = f.valesComerciales = f.resumen = false;
    f.extras = false;
    XMLDocument doc;
    IXMLPoliza p = carga(doc, test::archivoPoliza(f));
    auto liq = p.Get_Balances().Get_Liquidacion(0);
    // This check has to come before the getter below, which creates the element.
    EXPECT_FALSE(liq.child("identificadores")) << "the by-name lookup creates nothing";
    EXPECT_EQ(liq.Get_Identificadores().Count(), 0);
    EXPECT_EQ(liq.Get_Tarjetas_bancarias().Count(), 0);
    EXPECT_EQ(liq.Get_Resumen().Get_Ingresos().Count(), 0);
    EXPECT_TRUE(liq.child("identificadores")) << "read, it is there";
    // Each missing section is appended when first read, so the last one read is the last child.
    EXPECT_EQ(liq.childAt(liq.childCount() - 1).nodeName(), "resumen") << "appended after the others";

    XMLDocument sinBalances;
    IXMLPoliza vacia = carga(sinBalances, "<poliza id=\"1\"/>");
    EXPECT_EQ(vacia.Get_Balances().Count(), 0);
    // Counting the settlements added only balances; no settlement was made up to fill it.
    EXPECT_EQ(sinBalances.xml(), "<poliza id=\"1\"><balances/></poliza>");
    EXPECT_EQ(vacia.Get_Fecha(), "");
    EXPECT_EQ(vacia.attribute("fecha"), std::optional<std::string>("")) << "added, empty";
    // The hora attribute was not read through a getter, so it is still absent, while fecha became
    // an empty attribute.
    EXPECT_EQ(vacia.attribute("hora"), std::nullopt);
}

TEST(Poliza, ItemsInDocumentOrderAmongOtherElements) {
    XMLDocument doc;
    IXMLPoliza p = carga(doc, R"(<poliza><balances><x/><liquidacion id="1"/><y/><liquidacion id="2"/>
        <liquidacion id="3"/><z/></balances></poliza>)");
    auto b = p.Get_Balances();
    EXPECT_EQ(b.Count(), 3);
    // Positions count only liquidacion elements: x and y are skipped, so position 1 is the one
    // with id 2.
    EXPECT_EQ(b.Get_Liquidacion(1).Get_Id(), 2);
    EXPECT_THROW(b.Get_Liquidacion(3), Error);
    EXPECT_THROW(b.Get_Liquidacion(-1), Error);
    // Insert takes a position among all children, unlike Get_Liquidacion. At 0 the new item goes
    // in front of x, and the ids then run from 0 to 4.
    b.Insert(0).Set_Id(0);
    b.Add().Set_Id(4);
    EXPECT_EQ(b.Count(), 5);
    EXPECT_EQ(b.Get_Liquidacion(0).Get_Id(), 0);
    EXPECT_EQ(b.Get_Liquidacion(4).Get_Id(), 4);
    EXPECT_EQ(b.childAt(0).nodeName(), "liquidacion") << "inserted at child position 0";
    EXPECT_THROW(b.Insert(99), Error);
}

TEST(Poliza, NumbersFailOnEmptyMissingOrBadTextsAndTextsNever) {
    XMLDocument doc;
    IXMLPoliza p = carga(doc, R"(<poliza><balances><liquidacion><general><iddesp></iddesp><sucursal>x7</sucursal>
        <liquidacion> 12 </liquidacion></general><egresos><venta><cantidad>1e2</cantidad><precio>20,5</precio>
        </venta></egresos></liquidacion></balances></poliza>)");
    auto liq = p.Get_Balances().Get_Liquidacion(0);
    auto g = liq.Get_General();
    EXPECT_THROW(g.Get_Iddesp(), Error);
    EXPECT_THROW(g.Get_Sucursal(), Error);
    // Spaces around a number are ignored, so " 12 " reads as 12, while the empty text and "x7"
    // above fail.
    EXPECT_EQ(g.Get_Liquidacion(), 12);
    EXPECT_EQ(g.Get_Fechaturno(), "");
    EXPECT_THROW(liq.Get_Id(), Error) << "an absent id attribute";
    EXPECT_EQ(g.Get_Supervisor(), "");
    auto v = liq.Get_Egresos().Get_Venta(0);
    EXPECT_DOUBLE_EQ(v.Get_Cantidad(), 100.0);
    EXPECT_THROW(v.Get_Precio(), Error) << "a decimal comma is no number";
    // A missing number fails like an empty one, whereas a missing text such as fechaturno reads as
    // "".
    EXPECT_THROW(v.Get_Total(), Error);
    EXPECT_THROW(v.child("nombre").text(), Error) << "a by-name read of nothing";

    g.Set_Iddesp(-42);
    // Setting replaces the unreadable "20,5", and the number is written with a decimal point.
    v.Set_Precio(20.5);
    EXPECT_EQ(g.Get_Iddesp(), -42);
    EXPECT_EQ(v.child("precio").text(), "20.5");
}

TEST(Poliza, RootsEncodingsAndEntities) {
    XMLDocument vacio;
    // An empty document is given a poliza root. A document with another root, or with poliza in a
    // namespace, is refused and not replaced.
    EXPECT_EQ(Getpoliza(vacio).nodeName(), "poliza");
    EXPECT_EQ(vacio.xml(), "<poliza/>");

    XMLDocument otro;
    otro.loadFromBytes("<liquidaciones/>");
    EXPECT_THROW(Getpoliza(otro), Error);
    XMLDocument enEspacio;
    enEspacio.loadFromBytes("<poliza xmlns=\"urn:otro\"/>");
    EXPECT_THROW(Getpoliza(enEspacio), Error);
    XMLDocument roto;
    // The mismatched tags already fail on loading, before Getpoliza is reached.
    EXPECT_THROW(roto.loadFromBytes("<poliza><balances></poliza>"), Error);

    // An internal entity is never expanded: its reference stays as written.
    XMLDocument entidad;
    IXMLPoliza p = carga(entidad, R"(<?xml version="1.0"?><!DOCTYPE poliza [<!ENTITY big "BOOM BOOM BOOM">]>
        <poliza fecha="&big;"><balances><liquidacion><general><despachador>&big;</despachador></general>
        </liquidacion></balances></poliza>)");
    EXPECT_EQ(p.Get_Fecha().find("BOOM"), std::string::npos) << p.Get_Fecha();
    EXPECT_EQ(p.Get_Balances().Get_Liquidacion(0).Get_General().Get_Despachador().find("BOOM"), std::string::npos);

    // The declared encoding: Latin-1 bytes read as their characters.
    test::FormaPoliza f;
    f.encoding = "ISO-8859-1";
    std::string latin1 = test::archivoPoliza(f);
    size_t at = latin1.find("DESPACHADOR 10");
    ASSERT_NE(at, std::string::npos);
    // Replaces the 14 bytes of "DESPACHADOR 10" with a name holding the Latin-1 byte for Ñ. The
    // literal is split because a hex escape takes in every hex digit after it, and the A would
    // become part of it.
    latin1.replace(at, 14, "PE\xD1" "A");
    XMLDocument l1;
    EXPECT_EQ(carga(l1, latin1).Get_Balances().Get_Liquidacion(0).Get_General().Get_Despachador(), "PEÑA");
    XMLDocument u8;
    EXPECT_EQ(carga(u8, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><poliza fecha=\"PEÑA\"/>").Get_Fecha(), "PEÑA");
}

TEST(Poliza, TheGeneratorWritesOnlyValidFiles) {
    test::FormaPoliza f;
    f.liquidaciones = 2;
    f.retornos = 1;
    f.otros = 2;
    f.comerciales = 2;
    f.consumos = 0;
    // validaPoliza returns an empty string for a valid file and a message otherwise. A consumos
    // list with no entries, as here, is still valid.
    EXPECT_EQ(test::validaPoliza(test::archivoPoliza(f)), "");
    // The id must be a number, so "x" is rejected.
    EXPECT_NE(test::validaPoliza("<poliza><balances><liquidacion id=\"x\"/></balances></poliza>"), "");
    EXPECT_NE(test::validaPoliza("<poliza><balances><liquidacion><egresos><venta><clave>1</clave></venta>"
                                 "</egresos></liquidacion></balances></poliza>"),
              "")
        << "a venta needs its nombre element";
}

}  // namespace
}  // namespace zf
