/*
 * Exercises the lookups, movement log, credit concepts and record providers of TdmSFacturasCxC
 * against a live PostgreSQL database. A test seeds rows through test::sql(), then reaches the
 * module either as a remote client through Calls, whose results arrive as a JSON array, or in
 * process through Facturacion, whose methods return typed values and work inside the transaction
 * open on its own db(). The route matters for secrets: they come back masked remotely and opened
 * in process. Where a value is sealed, the Settings that sealed it also build the object that
 * opens it.
 */
#include "links.h"
#include "invoicing/sfacturascxc.h"

#include <thread>

#include "fixtures.h"

namespace zf {
namespace {

using test::Facturacion;

// Gives the tests one logged-in client and company 1 as common ground. Rows beyond that belong to
// the test that needs them, so a changed expectation can be traced to the inserts right above it.
class SFacturasCxCTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::empresa(1);
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 9});
    }
    // Returns the whole error text, not just its prefix. Callers compare with rfind(prefix, 0) ==
    // 0, which holds only when the text begins with the prefix, and so leave the database's own
    // wording after it unchecked.
    std::string prefixOf(const std::string& method, Json params) {
        return calls.error("TdmSFacturasCxC." + method, std::move(params));
    }
    test::Calls calls;
};

TEST_F(SFacturasCxCTest, GetDatosPacMasksThePasswordAndObtenerInfoPACOpensIt) {
    Settings s = test::facturacionSettings();
    // Two accounts of the same company: 2 is not the favourite and 3 is. The different users and
    // passwords show which row a lookup really took.
    test::sql().exec("insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito) "
                     "values (1, 2, 'cuenta', $1, false), (1, 3, 'fav', $2, true)",
                     sealSecret(s, "clave-pac"), sealSecret(s, "clave-fav"));
    // This client was built without the Settings that sealed the passwords and still gets the
    // eight asterisks, so the masked reply does not depend on being able to open the secret.
    auto t = test::table(calls.result("TdmSFacturasCxC.GetDatosPac", {1, 2})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "password").asString(), "********");
    EXPECT_EQ(t->cell(0, "usuario").asString(), "cuenta");

    Facturacion f(s);
    auto pac = f->obtenerInfoPAC(1, 2, false);
    EXPECT_EQ(pac.pac_id, 2);
    EXPECT_EQ(pac.password, "clave-pac");
    // With the last argument true the favourite flag decides and the requested id is ignored:
    // asking for 2 yields 3. With false, as above, the id decides.
    auto fav = f->obtenerInfoPAC(1, 2, true);
    EXPECT_EQ(fav.pac_id, 3);
    EXPECT_EQ(fav.usuario, "fav");
    // Company 2 has no accounts. The lookup answers a record with id 0 and empty texts instead of
    // throwing, so callers have to test pac_id.
    auto none = f->obtenerInfoPAC(2, 0, true);
    EXPECT_EQ(none.pac_id, 0);
    EXPECT_EQ(none.usuario, "");
}

TEST_F(SFacturasCxCTest, ObtenerParametroMasksSecretsOverRpcAndOpensThemInProcess) {
    Settings s = test::facturacionSettings();
    test::parametro(1, "INTER", "INTPC", sealSecret(s, "core-secreto"), "CORE");
    test::parametro(1, "FACTU", "HTFAC", "https://gateway.example/api/");
    // A second client is needed here because the fixture's own one was built without these
    // Settings. The reply is then masked even though the key to open the value is at hand.
    test::Calls keyed(s);
    keyed.loginAs(1);
    test::linkWithBranches(1, {1, 9});
    EXPECT_EQ(keyed.result("TdmSFacturasCxC.obtenerParametro", {1, "INTPC"})[0], "********");
    EXPECT_EQ(keyed.result("TdmSFacturasCxC.obtenerParametro", {1, "HTFAC"})[0], "https://gateway.example/api/");
    // An unknown key reads as an empty text, not as an error, so a caller cannot tell it from a
    // parameter stored empty.
    EXPECT_EQ(keyed.result("TdmSFacturasCxC.obtenerParametro", {1, "NOHAY"})[0], "");
    Facturacion f(s);
    EXPECT_EQ(f->obtenerParametro(1, "INTPC"), "core-secreto");
}

// Both rows share the key NDPUF and differ in their second and last arguments. FACTU sorts before
// GENER, which would give 4, but AFACTURA sorts before ZFACTURA and the answer is 2, so the last
// argument decides. The winning row is also the later insert, which rules out insertion order.
TEST_F(SFacturasCxCTest, ObtenerParametroTakesTheRowOfTheFirstTipo) {
    test::parametro(1, "FACTU", "NDPUF", "4", "ZFACTURA");
    test::parametro(1, "GENER", "NDPUF", "2", "AFACTURA");
    EXPECT_EQ(calls.result("TdmSFacturasCxC.obtenerParametro", {1, "NDPUF"})[0], "2");
}

TEST_F(SFacturasCxCTest, FavouriteAccountAndSeriesOfAProcess) {
    EXPECT_EQ(calls.result("TdmSFacturasCxC.ObtenerPacFavorito", {1})[0], 0);
    test::sql().exec(R"(insert into empresas_pacs (empresa_id, pac_id, es_favorito) values (1, 2, true), (1, 3, false))");
    // Account 2 splits its flags over two series, FA for invoices and NC for credit notes and as
    // the default. Account 3 has every flag set on ZZ, so a query that forgot to filter by account
    // could return ZZ and be noticed.
    test::sql().exec(R"(insert into empresas_pacs_series (empresa_id, pac_id, serie, predeterminada, fav_facf, fav_ncr)
                        values (1, 2, 'FA', false, true, false), (1, 2, 'NC', true, false, true),
                               (1, 3, 'ZZ', true, true, true))");
    EXPECT_EQ(calls.result("TdmSFacturasCxC.ObtenerPacFavorito", {1})[0], 2);
    // Process keys match exactly. Lower case, a trailing blank or a key with no favourite column
    // all give an empty series rather than an error.
    struct Case {
        std::string clave, serie;
    } cases[] = {{"GEN_FACIND", "FA"}, {"GEN_NCRED", "NC"}, {"gen_facind", ""}, {"GEN_FACIND ", ""},
                 {"CAN_FACGLO", ""},   {"OTRO", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(calls.result("TdmSFacturasCxC.seriefavxproc", {1, 2, c.clave})[0], c.serie) << c.clave;
    EXPECT_EQ(calls.result("TdmSFacturasCxC.GetDatosPacSeries", {1, 2})[0], "NC");
    EXPECT_EQ(calls.result("TdmSFacturasCxC.GetDatosPacSeries", {1, 4})[0], "");

    // Without the table, a call that runs the query must fail and one that skips it cannot. That
    // separates a known key, which reports the prefixed error, from an unknown one, which still
    // answers an empty text.
    test::sql().exec("drop table empresas_pacs_series");
    EXPECT_EQ(prefixOf("seriefavxproc", {1, 2, "GEN_FACIND"})
                  .rfind("Error en TdmSFacturasCxC.seriefavxproc.\r\n", 0), 0u);
    EXPECT_EQ(calls.result("TdmSFacturasCxC.seriefavxproc", {1, 2, "x"})[0], "");  // no query for unknown keys
}

TEST_F(SFacturasCxCTest, PaymentFormsOfAList) {
    // The ids are inserted out of order, form 4 has status BA and form 9 belongs to company 2. The
    // first expectation, 01,02,03, therefore checks sorting, the status filter and the company
    // filter at once.
    test::sql().exec(R"(insert into formas_pago (forma_pago_id, empresa_id, clave, descripcion, estatus) values
                        (3, 1, '03', 'TRANSFERENCIA', 'AC'), (1, 1, '01', 'EFECTIVO', 'AC'),
                        (4, 1, '04', 'TARJETA', 'BA'), (2, 1, '02', 'CHEQUE', 'AC'), (9, 2, '01', 'OTRA', 'AC'))");
    EXPECT_EQ(test::column(calls.result("TdmSFacturasCxC.obtenerMPdisponibles", {1, ""})[0], "clave"), "01,02,03");
    // The list names the ids to leave out: of the active forms 1, 2 and 3, removing 1 and 3 leaves
    // 02. The blank after the comma is accepted.
    EXPECT_EQ(test::column(calls.result("TdmSFacturasCxC.obtenerMPdisponibles", {1, "1, 3"})[0], "clave"), "02");
    // Here the list names the ids to bring back, and status is not filtered, since form 4 is BA.
    // Two keys of two characters plus a comma make 5 characters; the length is compared so that
    // the order stays open.
    EXPECT_EQ(test::column(calls.result("TdmSFacturasCxC.obtenerMPAsociados", {1, "4,3"})[0], "clave").size(), 5u);
    // An empty list has opposite effects in the two methods: nothing is associated, while
    // everything active is available.
    EXPECT_EQ(test::table(calls.result("TdmSFacturasCxC.obtenerMPAsociados", {1, ""})[0])->rowCount(), 0u);
    std::string e = prefixOf("obtenerMPAsociados", {1, "3,x"});
    EXPECT_EQ(e.rfind("Error en TdmSFacturasCxC.obtenerMPAsociados ", 0), 0u) << e;
    // Text that is not a list of whole numbers is refused with the method's prefix. The lookups
    // further down still read formas_pago, so they would fail if the table had gone.
    e = prefixOf("obtenerMPdisponibles", {1, "3;drop table formas_pago"});
    EXPECT_EQ(e.rfind("Error en TdmSFacturasCxC.obtenerMPdisponibles ", 0), 0u) << e;
    Facturacion f;
    EXPECT_EQ(f->obtenerFormaPagoSAT(1, 3), "03");
    // Form 4 exists but is not active, and that gives the same empty answer as a form that does
    // not exist would need.
    EXPECT_EQ(f->obtenerFormaPagoSAT(1, 4), "");
}

TEST_F(SFacturasCxCTest, RegistraBitacoraStoresEmptyTextsAndTakesTheLogSequence) {
    // Reading nextval uses up one number, so the row written next must carry that number plus one.
    // This proves the log draws on the shared sequence and does not compute a maximum of its own.
    int64_t next = test::sql().value<int64_t>("select nextval('bitacora_movimiento_id_seq')") + 1;
    calls.result("TdmSFacturasCxC.RegistraBitacora", {1, 5, 10, "CXC", "", "CAP", "x"});
    auto r = test::sql().one("select * from bitacora where documento_id = 10");
    EXPECT_EQ(r.get<int64_t>(0, "movimiento_id"), next);
    // An empty previous status has to be stored as an empty text and not as null, which is why the
    // null check comes before the comparison of the value.
    EXPECT_FALSE(r.isNull(0, r.columnIndex("estatus_anterior")));
    EXPECT_EQ(r.get<std::string>(0, "estatus_anterior"), "");
    EXPECT_EQ(r.get<std::string>(0, "estatus_actual"), "CAP");
    EXPECT_EQ(r.get<int32_t>(0, "usuario_id"), 5);
    EXPECT_EQ(r.get<std::string>(0, "modulo_id"), "CXC");
    EXPECT_FALSE(r.isNull(0, r.columnIndex("fechasis")));
}

// The log method must not commit by itself when a transaction is already open. If it did, the row
// for document 11 would survive the rollback and the count would be 1.
TEST_F(SFacturasCxCTest, RegistraBitacoraInProcessJoinsTheCallersTransaction) {
    Facturacion f;
    f->db().begin();
    f->RegistraBitacora(1, 5, 11, "CXC", "CAP", "FAC", "");
    f->db().rollback();
    EXPECT_EQ(test::count("select count(*) from bitacora where documento_id = 11"), 0);
}

TEST_F(SFacturasCxCTest, AFailingLookupLeavesTheCallersTransactionToItsOwner) {
    Facturacion f;
    f->db().begin();
    f->RegistraBitacora(1, 5, 12, "CXC", "", "CAP", "");
    // The lookup fails between begin and commit. It may report the error but must not roll back
    // what it did not begin: the transaction is still open afterwards and the log row written
    // before the failure is kept by the commit.
    EXPECT_THROW(f->obtieneInfoCFDI("no es xml", 5), Error);
    EXPECT_TRUE(f->db().inTransaction());
    f->db().commit();
    EXPECT_EQ(test::count("select count(*) from bitacora where documento_id = 12"), 1);
}

TEST_F(SFacturasCxCTest, ObtieneInfoCFDIReadsTheStampedFixture) {
    Facturacion f;
    auto i = f->obtieneInfoCFDI(test::fixture("services/cfdi33_factura.xml"), 1);
    EXPECT_EQ(i.uuid, "6F1C2A9E-5B3D-4E7A-9C21-0A8B7D4E3F12");
    EXPECT_EQ(i.folio, 1501);
    EXPECT_EQ(i.serie, "FA");
    EXPECT_EQ(i.cfd_version, "3.3");

    const std::string tfd = R"(<cfdi:Complemento><tfd:TimbreFiscalDigital UUID="U-1"/></cfdi:Complemento>)";
    const std::string ns = R"(xmlns:cfdi="http://www.sat.gob.mx/cfd/3" xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital")";
    // Attribute names are accepted in either case, and the capitalised one wins when both are
    // present: folio 7 comes first in the text, yet Folio 8 is returned. The series has only its
    // lower-case form and is still found. An absent version reads as empty.
    auto both = f->obtieneInfoCFDI("<cfdi:Comprobante " + ns + R"( folio="7" Folio="8" serie="s">)" + tfd +
                                   "</cfdi:Comprobante>", 1);
    EXPECT_EQ(both.folio, 8);
    EXPECT_EQ(both.serie, "s");
    EXPECT_EQ(both.cfd_version, "");
    EXPECT_EQ(both.uuid, "U-1");

    // Inputs that must be refused, not read as empty values. The stamp in the foreign namespace
    // has the right local name, so it fails only if nodes are matched by namespace URI as well.
    struct Bad {
        const char* what;
        std::string xml;
    } bad[] = {
        {"sin complemento", "<cfdi:Comprobante " + ns + " Folio=\"1\"/>"},
        {"folio no entero", "<cfdi:Comprobante " + ns + " Folio=\"A1\">" + tfd + "</cfdi:Comprobante>"},
        {"no XML", "esto no es xml"},
        {"timbre de otro espacio", "<cfdi:Comprobante " + ns +
                                       " xmlns:x=\"urn:otro\"><cfdi:Complemento><x:TimbreFiscalDigital UUID=\"U\"/>"
                                       "</cfdi:Complemento></cfdi:Comprobante>"},
        {"DTD", "<!DOCTYPE r [<!ENTITY e \"x\">]><cfdi:Comprobante " + ns + ">" + tfd + "</cfdi:Comprobante>"},
    };
    for (const auto& b : bad) {
        try {
            f->obtieneInfoCFDI(b.xml, 1);
            // ADD_FAILURE records the problem without throwing, so it does not land in the catch
            // below and the remaining cases still run.
            ADD_FAILURE() << b.what << " did not fail";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Error en TdmSFacturasCxC.obtieneInfoCFDI ", 0), 0u) << e.what();
        }
    }
}

TEST_F(SFacturasCxCTest, ObtieneMensajeCancelacion) {
    Facturacion f;
    // The text is taken out of a mensaje element only when the element carries an attribute.
    // Anything else, including a mensaje without attributes, comes back whole and unchanged, so
    // the caller always has something to show.
    struct Case {
        const char* xml;
        const char* expected;
    } cases[] = {{"OK", "OK"},
                 {"<r><mensaje codigo=\"205\">UUID no encontrado</mensaje></r>", "UUID no encontrado"},
                 {"<r><mensaje>sin atributos</mensaje></r>", "<r><mensaje>sin atributos</mensaje></r>"},
                 {"texto libre", "texto libre"}};
    for (const auto& c : cases) EXPECT_EQ(f->obtieneMensajeCancelacion(c.xml, 1), c.expected) << c.xml;
}

TEST_F(SFacturasCxCTest, CustomerLookupsRepairAccentsAndKeepTheSurnameBlanks) {
    // These names hold UTF-8 bytes that were once read as single-byte letters, so one accented
    // letter became two characters. The repair yields the capital: the pair standing for a small é
    // turns MÉXICO out in full upper case.
    test::sql().exec("insert into paises (pais_id, nombre) values (1, 'MÃ©XICO')");
    test::sql().exec("insert into entidades_federativas (entidad_federativa_id, nombre) values (19, 'NUEVO LEÃ³N')");
    test::sql().exec("insert into municipios (municipio_id, entidad_federativa_id, nombre) values (39, 19, 'MONTERREY')");
    // The second half of a broken í is the invisible soft hyphen, character 173, so chr(173)
    // spells it out where an editor could lose it. The question mark and Â in the company name are
    // expected to vanish altogether.
    test::sql().exec(R"(insert into clientes (cliente_id, empresa_id, rfc, razon_social, calle, colonia, codigo_postal,
                            correo_destino_facturacion, municipio_id, entidad_federativa_id, pais_id, extranjero)
                        values (7, 1, 'AAA010101AAA', 'PEÃ±A ?ÂSA', 'JARDÃ' || chr(173) || 'N', 'CENTRO', '64000',
                                'a@b.mx', 39, 19, 1, false))");
    test::sql().exec(R"(insert into clientes_contactos (cliente_id, empresa_id, nombre, apellido_paterno, apellido_materno,
                            telefono) values (7, 1, 'ANA', 'DIAZ', 'RUIZ', '111'), (7, 1, 'LUIS', 'SOTO', 'LARA', '222'),
                            (7, 1, 'TERCERO', 'X', 'Y', '333'))");
    test::sql().exec(R"(insert into clientes_sucursales (empresa_id, cliente_id, sucursal_id, nombre, calle, cp, ciudad_id,
                            estado_id, pais_id, email) values (1, 7, 2, 'SUCURSAL SÃ©UR', 'NORTE', '64100', 39, 19, 1,
                            'suc@b.mx'))");
    Facturacion f;
    auto c = f->obtenerInfoCliente(1, 7);
    EXPECT_EQ(c.NoCliente, "7");
    // The customer row has no surnames, yet the blanks that join them to the name stay as two
    // trailing spaces. Trimming the result would change what callers receive.
    EXPECT_EQ(c.RazonSocial, "PEÑA SA  ");
    EXPECT_EQ(c.Calle, "JARDÍN");
    EXPECT_EQ(c.Municipio, "MONTERREY");
    EXPECT_EQ(c.Ciudad, "MONTERREY");
    EXPECT_EQ(c.Estado, "NUEVO LEÓN");
    EXPECT_EQ(c.Pais, "MÉXICO");
    EXPECT_EQ(c.Referencia, "x");
    EXPECT_EQ(c.Email3, "a@b.mx");
    // For a customer the billing address fills this field and leaves the branch field empty. The
    // branch lookup below does the reverse, so a caller can tell which of the two addresses
    // applies.
    EXPECT_EQ(c.correo_facturacion, "a@b.mx");
    EXPECT_EQ(c.correo_facturacion_sucursal, "");
    EXPECT_EQ(c.Contacto1, "ANA DIAZ RUIZ");
    EXPECT_EQ(c.Telefono2, "222");
    // A branch record is a mixture: name, postal code and e-mail come from the branch, while the
    // RFC still comes from the customer, because the branch row has none.
    auto s = f->obtenerInfoClienteSucursal(1, 7, 2);
    EXPECT_EQ(s.RazonSocial, "SUCURSAL SÉUR");
    EXPECT_EQ(s.RFC, "AAA010101AAA");
    EXPECT_EQ(s.CP, "64100");
    EXPECT_EQ(s.correo_facturacion, "");
    EXPECT_EQ(s.correo_facturacion_sucursal, "suc@b.mx");
    EXPECT_EQ(s.Estado, "NUEVO LEÓN");
    // An unknown customer gives a default record with empty texts and false, not an exception.
    auto none = f->obtenerInfoCliente(1, 99);
    EXPECT_EQ(none.RazonSocial, "");
    EXPECT_FALSE(none.Extranjero);
}

// The branch's e-mail is an address, not a name: it comes back as stored, with no repair.
TEST_F(SFacturasCxCTest, TheBranchEmailComesBackAsStored) {
    test::sql().exec(R"(insert into clientes (cliente_id, empresa_id, rfc, razon_social, correo_destino_facturacion)
                        values (7, 1, 'AAA010101AAA', 'CLIENTE', 'a@b.mx'))");
    // The address contains the same character pairs that are repaired in names. Run through that
    // repair it would lose its question mark and Â, and mail would go to a different address.
    test::sql().exec(R"(insert into clientes_sucursales (empresa_id, cliente_id, sucursal_id, nombre, email)
                        values (1, 7, 3, 'NORTE', 'PEÃ±A?Â@b.mx'))");
    Facturacion f;
    auto s = f->obtenerInfoClienteSucursal(1, 7, 3);
    EXPECT_EQ(s.correo_facturacion_sucursal, "PEÃ±A?Â@b.mx");
    EXPECT_EQ(s.Email1, "a@b.mx");
}

TEST_F(SFacturasCxCTest, IssuerLookups) {
    test::sql().exec("update empresas set rfc = 'EKU9003173C9', claveregimen = '601', cp = '64000', "
                     "email = 'e@x.mx' where empresa_id = 1");
    test::sucursal(3, 1, 12);
    // The street is broken on purpose to show that issuer data passes through the accent repair
    // too. The postal code differs from the company's 64000, so the issuer lookup is seen to read
    // the branch.
    test::sql().exec("update sucursales set calle = 'AV. JUÃ¡REZ', cp = '64010' where sucursal_id = 3");
    Facturacion f;
    auto e = f->obtenerInfoEmpresaFacturacion(1);
    EXPECT_EQ(e.rfc, "EKU9003173C9");
    EXPECT_EQ(e.nombre, "EMPRESA 1");
    EXPECT_EQ(e.regimen_fiscal, "601");
    EXPECT_EQ(e.lugar_expedicion, "64000");
    auto em = f->obtenerInfoEmisor(1, 3);
    EXPECT_EQ(em.calle, "AV. JUÁREZ");
    EXPECT_EQ(em.codigo_postal, "64010");
    EXPECT_EQ(em.proveedor_cfdi, "DIGIFACT");
    // The answer is the branch's key, 12, given as the last argument when it was created, and not
    // its id 3. A branch that does not exist gives 0.
    EXPECT_EQ(calls.result("TdmSFacturasCxC.obtenerClaveSucursalFacturacion", {1, 3})[0], 12);
    EXPECT_EQ(calls.result("TdmSFacturasCxC.obtenerClaveSucursalFacturacion", {1, 4})[0], 0);
    EXPECT_EQ(test::table(calls.result("TdmSFacturasCxC.GetDatosEmpresa", {1})[0])->rowCount(), 1u);
    EXPECT_EQ(test::table(calls.result("TdmSFacturasCxC.GetDatosEmpresa", {9})[0])->rowCount(), 0u);
}

TEST_F(SFacturasCxCTest, LegacyServiceLoginAndTheInvoicesReceivableDocuments) {
    Settings s = test::facturacionSettings();
    test::sql().exec("insert into empresas_facturacion_config (empresa_id, host_fact_ventas, usuario_emision_cfdi, "
                     "contrasenia_emision_cfdi, pac) values (1, 'https://ventas.example/', 'emisor', $1, 'PAC1')",
                     sealSecret(s, "clave-emision"));
    // Two receivable documents with different roles: doc is the invoice's own, held in its
    // documento_cxc_id, and cubierto is one that the invoice covers through
    // facturas_clientes_documentos.
    int doc = test::sql().value<int32_t>("insert into documentos_cxc (empresa_id, sucursal_id, estatus) values (1, 3, 'CAP') "
                                         "returning documento_cxc_id");
    int cubierto = test::sql().value<int32_t>(
        "insert into documentos_cxc (empresa_id, sucursal_id, estatus) values (1, 3, 'FAC') returning documento_cxc_id");
    int fac = test::sql().value<int32_t>("insert into facturas_clientes (empresa_id, documento_cxc_id, serie, folio) "
                                         "values (1, $1, 'FA', 77) returning factura_cliente_id", doc);
    // Document 999 is not among those inserted here. Both rows are still expected back, so a
    // covering row is not dropped when its document cannot be found.
    test::sql().exec("insert into facturas_clientes_documentos (factura_cliente_id, documento_id, empresa_id) "
                     "values ($1, $2, 1), ($1, 999, 1)", fac, cubierto);
    Facturacion f(s);
    auto e = f->obtenerInfoEmpresa(1);
    EXPECT_EQ(e.usuario, "emisor");
    EXPECT_EQ(e.password, "clave-emision");
    EXPECT_EQ(e.pac, "PAC1");
    EXPECT_EQ(f->obtenerHostFactVentas(1), "https://ventas.example/");
    EXPECT_EQ(f->obtenerHostFactVentas(2), "");
    auto d = f->obtenerInfoDoc(fac);
    EXPECT_EQ(d.Id, doc);
    EXPECT_EQ(d.EmpresaId, 1);
    EXPECT_EQ(d.SucursalId, 3);
    // The id after the newest invoice has no row, and the result is a zeroed record.
    EXPECT_EQ(f->obtenerInfoDoc(fac + 1).Id, 0);
    auto covered = f->obtenerInfoDoc_CteDoc(fac);
    ASSERT_EQ(covered->rowCount(), 2u);
    // This call takes the id of the receivable document, whereas obtenerInfoDoc above takes the id
    // of the invoice. Mixing them up would find another invoice or none.
    auto t = test::table(calls.result("TdmSFacturasCxC.getDatosFacturaCliente", {doc})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "folio").asInt(), 77);
}

TEST_F(SFacturasCxCTest, ObtenerConceptoFACCreatesOnceAndRestoresTheFixedDefinition) {
    Facturacion f;
    int id = f->ObtenerConceptoFAC(1);
    auto r = test::sql().one("select * from conceptos_credito where concepto_credito_id = $1", id);
    EXPECT_EQ(r.get<int32_t>(0, "clave"), 1);  // a company without concepts
    EXPECT_TRUE(r.get<bool>(0, "requiere_comp_fiscal"));
    EXPECT_EQ(r.get<std::string>(0, "descripcion"), "FACTURA");

    // Five columns are altered, but the next call restores only three: description, status and
    // facturable. The key 40 and the fiscal receipt flag are left as found, since a company may
    // have set its own.
    test::sql().exec("update conceptos_credito set descripcion = 'OTRA', estatus = 'BA', facturable = true, clave = 40, "
                     "requiere_comp_fiscal = false where concepto_credito_id = $1", id);
    // Company 2 already uses key 9, so its new concept gets 10. The 40 of company 1 does not
    // count: numbering runs per company.
    test::sql().exec("insert into conceptos_credito (empresa_id, concepto, clave) values (2, 'NDV', 9)");
    EXPECT_EQ(f->ObtenerConceptoFAC(1), id);
    r = test::sql().one("select * from conceptos_credito where concepto_credito_id = $1", id);
    EXPECT_EQ(r.get<std::string>(0, "descripcion"), "FACTURA");
    EXPECT_EQ(r.get<std::string>(0, "estatus"), "AC");
    EXPECT_FALSE(r.get<bool>(0, "facturable"));
    EXPECT_EQ(r.get<int32_t>(0, "clave"), 40);
    EXPECT_FALSE(r.get<bool>(0, "requiere_comp_fiscal"));

    int otro = f->ObtenerConceptoFAC(2);
    EXPECT_EQ(test::sql().value<int32_t>("select clave from conceptos_credito where concepto_credito_id = $1", otro), 10);
    EXPECT_EQ(test::count("select count(*) from conceptos_credito where concepto = 'FAC'"), 2);
}

TEST_F(SFacturasCxCTest, ObtenerConceptoFACInsideTheCallersTransactionIsUndoneWithIt) {
    Facturacion f;
    f->db().begin();
    f->ObtenerConceptoFAC(1);
    f->db().rollback();
    // The whole table is counted, so neither the concept nor any helper row may outlive the
    // caller's rollback.
    EXPECT_EQ(test::count("select count(*) from conceptos_credito"), 0);
}

TEST_F(SFacturasCxCTest, ConcurrentObtenerConceptoFACLeavesOneRow) {
    std::vector<std::thread> ts;
    // The vector has its final size before the threads start, and each thread writes only its own
    // element, so no lock is needed. The ids are read after the joins.
    std::vector<int> ids(6);
    for (int i = 0; i < 6; ++i)
        ts.emplace_back([&ids, i] {
            // Each thread builds its own Facturacion, so the calls compete in the database instead
            // of sharing one object. Without protection there, several threads could find no
            // concept and each insert one.
            Facturacion f;
            ids[i] = f->ObtenerConceptoFAC(1);
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(test::count("select count(*) from conceptos_credito where empresa_id = 1 and concepto = 'FAC'"), 1);
    for (int id : ids) EXPECT_EQ(id, ids[0]);
}

TEST_F(SFacturasCxCTest, CargaConectorCoreSetsOnlyTheGivenSettingsAndReachesTheCoreDatabase) {
    Facturacion sin;
    EXPECT_FALSE(sin->cargaConectorCore(1));

    // The name derives from the current test database, which keeps runs on different test
    // databases from colliding.
    std::string core = test::databaseName() + "_core";
    test::sql().exec("create database " + core);
    std::string port = std::getenv("ZF_TEST_PGPORT") ? std::getenv("ZF_TEST_PGPORT") : "";
    setenv("PGPORT", port.c_str(), 1);  // the core connection has no port setting: libpq's default serves
    // The user arrives through the settings text and the host, database and password through the
    // parameter table, so the connector has to combine both sources.
    Settings s = test::facturacionSettings(std::string("INTUC = ") + std::getenv("ZF_TEST_PGUSER") + "\n");
    test::parametro(1, "INTER", "INTHC", std::getenv("ZF_TEST_PGHOST"), "CORE");
    test::parametro(1, "INTER", "INTDC", core, "CORE");
    test::parametro(1, "INTER", "INTPC", sealSecret(s, std::getenv("ZF_TEST_PGPASSWORD")), "CORE");
    test::parametro(1, "INTER", "INTUC", "", "OTRO");  // another type: not read
    {
        // The inner block ends the life of the object, and with it the core connection, before the
        // database is dropped. PostgreSQL refuses to drop a database in use unless forced.
        Facturacion f(s);
        EXPECT_TRUE(f->cargaConectorCore(1));
        EXPECT_EQ(f->conexionCore().value<std::string>("select current_database()"), core);
    }
    test::sql().exec("drop database " + core + " with (force)");
}

TEST_F(SFacturasCxCTest, ProvidersRefuseDeltasThatSetTheStamp) {
    int id = test::sql().value<int32_t>(R"(
        insert into facturas_clientes (empresa_id, serie, folio, observaciones, uuid, cfd, estatus)
        values (1, 'FA', 10, 'antes', 'UUID-1', '<cfdi/>', 'CAP') returning factura_cliente_id)");
    test::sql().exec("insert into facturas_clientes_detalle (factura_cliente_id, renglon, empresa_id, descripcion) "
                     "values ($1, 1, 1, 'MAGNA')", id);
    test::sql().exec("insert into facturas_clientes_documentos (factura_cliente_id, documento_id, empresa_id, cantidad) "
                     "values ($1, 30, 1, 2.5)", id);
    auto rows = test::table(
        calls.result("TdmSFacturasCxC.AS_GetRecords", {"dspFacturasClientes", {{"factura_cliente_id", id}}})[0]);
    ASSERT_EQ(rows->rowCount(), 1u);
    Value nested = rows->cell(0, "qryFacDocumentos");
    ASSERT_TRUE(nested.is<DatasetPtr>());
    const DatasetPtr& docs = nested.get<DatasetPtr>();
    ASSERT_EQ(docs->rowCount(), 1u);
    // The nested dataset has two columns called cantidad. The first keeps its name and the second
    // becomes cantidad_1, and clients depend on both names.
    EXPECT_EQ(docs->column(0).name, "cantidad");
    EXPECT_GE(docs->findColumn("cantidad_1"), 0);
    // Builds the old image of the row as a client would send it. Nested datasets are skipped
    // because they are not columns of the table, nulls stay null, 32-bit integers stay numbers and
    // the rest travels as text.
    Json old = Json::object();
    for (size_t c = 0; c < rows->columnCount(); ++c) {
        if (rows->column(c).kind == FieldKind::DataSet) continue;
        Value v = rows->cell(0, c);
        old[rows->column(c).name] = v.isNull() ? Json() : v.is<int32_t>() ? Json(v.asInt()) : Json(v.asString());
    }
    Json ok = {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"observaciones", "después"}}}}}}};
    Json applied = calls.result("TdmSFacturasCxC.AS_ApplyUpdates", {"dspFacturasClientes", ok, -1});
    EXPECT_EQ(applied[0], 0) << applied.dump();
    EXPECT_EQ(test::sql().value<std::string>("select observaciones from facturas_clientes where factura_cliente_id = $1",
                                             id), "después");
    // The same update is tried with one stamp column at a time. pac_id gets a number and the
    // others text, so the refusal is not owed to a wrong type, and the error has to name the
    // column.
    for (const char* col : {"cfd", "uuid", "cfd_version", "pac_id"}) {
        Json bad = {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{col, col == std::string("pac_id") ? Json(9) : Json("x")}}}}}}};
        std::string e = calls.error("TdmSFacturasCxC.AS_ApplyUpdates", {"dspFacturasClientes", bad, -1});
        EXPECT_NE(e.find(col), std::string::npos) << e;
    }
    EXPECT_EQ(test::sql().value<std::string>("select cfd from facturas_clientes where factura_cliente_id = $1", id),
              "<cfdi/>");
    int g = test::sql().value<int32_t>("insert into facturas_globales (empresa_id, uuid) values (1, 'U') returning factura_global_id");
    Json badG = {{"rows", {{{"op", "update"}, {"old", {{"factura_global_id", g}}}, {"new", {{"uuid", "V"}}}}}}};
    calls.error("TdmSFacturasCxC.AS_ApplyUpdates", {"dspFacturasGlobales", badG, -1});
    // A global invoice was inserted just above, so the empty table shows that opening this
    // provider without parameters selects nothing rather than everything.
    EXPECT_EQ(test::table(calls.result("TdmSFacturasCxC.AS_GetRecords", {"dspFacGlob", Json::object()})[0])->rowCount(),
              0u);
}

TEST_F(SFacturasCxCTest, TheCreationHandlerLeavesTheSessionOpen) {
    EXPECT_EQ(calls.reply("TdmSFacturasCxC.DSServerModuleCreate", {nullptr})["closeSession"], false);
    // A further call on the same client shows that the session can still be used after the
    // creation handler has run.
    EXPECT_EQ(calls.reply("TdmSFacturasCxC.ObtenerPacFavorito", {1})["closeSession"], false);
}

TEST_F(SFacturasCxCTest, LookupErrorsCarryTheirPrefixes) {
    test::sql().exec("drop table formas_pago cascade");
    test::sql().exec("drop table empresas_pacs cascade");
    struct Case {
        std::string method;
        Json params;
        std::string prefix;
    } cases[] = {{"ObtenerPacFavorito", {1}, "TdmSFacturasCxC.ObtenerPacFavorito"},
                 {"GetDatosPac", {1, 2}, "Error en TdmSFacturasCxC.GetDatosPac "},
                 {"obtenerMPdisponibles", {1, ""}, "Error en TdmSFacturasCxC.obtenerMPdisponibles "}};
    for (const auto& c : cases) {
        std::string e = prefixOf(c.method, c.params);
        EXPECT_EQ(e.rfind(c.prefix, 0), 0u) << e;
        // The text must be longer than the prefix, so the cause reported by the database is kept
        // behind it.
        EXPECT_GT(e.size(), c.prefix.size()) << e;
    }
}

}  // namespace
}  // namespace zf
