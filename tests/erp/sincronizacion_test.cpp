// Partner synchronisation with the ERP: straight into its tables, through its web service, and the
// local synchronisation log the clients read.
#include <algorithm>

#include "erp/sincronizasociosq7.h"
#include "fake_soap.h"
#include "fixtures.h"
#include "organisation/parametrosinterfaz.h"

namespace zf::test {
namespace {

// Start time that the tests send with each run. Rows seeded in the synchronisation log use it as
// well, to stand for a run that began at that moment.
const char* kInicio = "2026-03-20T09:00:00";

// Uses the same formatting function as the synchronisation code, so the expected date cannot
// differ from the written one in format.
std::string hoy() { return erp::fechaQ7(DateTime::now()); }

// Adds to the Q7 base the catalogues a partner refers to, and one way to seed each side: cliente()
// and cuenta() for ours, socioErp() for the ERP's. sincroniza() runs the direct route and flags()
// shows what it left pending.
struct Socios : Q7 {
    Socios() {
        calls.loginAs(2, "SUPERUSER");
        // The base customers are removed so that a complete run walks just those a test adds. The
        // ERP keeps its partner 5001, which is why one partner is still counted there when nothing
        // has been written.
        sql().exec("delete from clientes");
        // The bank ids 1 and 2 differ from their keys 12 and 14 on purpose: the ERP's account rows
        // must show the key.
        sql().exec("insert into bancos (banco_id, empresa_id, clave) values (1, 1, 12), (2, 1, 14)");
        sql().exec("insert into regimenes_fiscales (regimen_fiscal_id, tipo_persona) values (1, 'PM')");
        sql().exec("insert into entidades_federativas (entidad_federativa_id, nombre) values (16, 'MICHOACAN')");
        sql().exec("insert into municipios (municipio_id, entidad_federativa_id, nombre) values (53, 16, 'MORELIA')");
        // The permission the ERP company needs to accept partners. The value is compared exactly,
        // since a lower-case si is refused further down.
        erpSql().exec("insert into ge_parametros values (70, 'SINSN', 'SI')");
    }
    // A customer of company 1; its clave is id + 1000.
    void cliente(int id, const std::string& rfc, const std::string& acreedor = "N", const std::string& estatus = "AC",
                 bool sincronizado = false, bool cuentas = true) {
        // The placeholders do not follow the order of the parameters: $3 is the status and $4 the
        // creditor mark. By default the partner is pending and its accounts are not. A key that
        // differs from the id shows which of the two each table or message uses.
        sql().exec(R"(insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, nombre_comercial, direccion,
                                            codigo_postal, estatus, acreedor, sincronizado, cuentasbanc_sincronizado,
                                            regimen_fiscal_id, municipio_id, entidad_federativa_id, cc_cred_dias,
                                            correo_destino_facturacion, apellido_paterno)
                      values ($1, 1, $1 + 1000, $2, 'RAZON ' || $1, 'COMERCIAL ' || $1, 'CALLE 1', '58000', $3, $4, $5, $6,
                              1, 53, 16, 30, 'c' || $1 || '@example.com', null))",
                   id, rfc, estatus, acreedor, sincronizado, cuentas);
    }
    void cuenta(int id, int cliente, int banco, const std::string& numero) {
        // The account id is chosen by the test because it reaches the ERP as cosnib_id, where the
        // checks look for it.
        sql().exec(R"(insert into clientes_cuentas_bancarias (cliente_cuenta_bancaria_id, cliente_id, empresa_id, banco_id,
                          cuenta_bancaria, banco_sucursal, banco_clabe, banco_plaza, banco_clave_proveedor, estatus,
                          cuenta_principal)
                      values ($1, $2, 1, $3, $4, 'SUC', 'CLABE' || $1, 'PLAZA', 77, 'AC', 'SI'))",
                   id, cliente, banco, numero);
    }
    // The ERP partner as a run would have written customer `id`.
    void socioErp(int id, const std::string& rfc, const std::string& estatus = "A") {
        // These values mirror cliente() column by column, with D as the counterpart of a customer
        // that is not a creditor. If one side changes without the other, partners meant to be
        // equal count as changed and the skip and detail checks fail.
        erpSql().exec(R"(insert into co_socios_negocio (cosn_id_empresa, cosn_id_socio_negocio, cosn_naturaleza, cosn_nombre,
                             cosn_razon_soc, cosn_direccion, cosn_cp, cosn_rfc, cosn_tipo, cosn_dias_credito, cosn_email,
                             cosn_cuidad, cosn_estado, cosn_estatus_rec)
                         values (70, $1, 'D', 'COMERCIAL ' || $1, 'RAZON ' || $1, 'CALLE 1', '58000', $2, 'M', 30,
                                 'c' || $1 || '@example.com', 'MORELIA', 'MICHOACAN', $3))",
                      id, rfc, estatus);
    }
    std::pair<std::string, int> sincroniza(bool parcial, const std::string& sistema = "OV") {
        // The call answers folio first and text second, and the pair returned here swaps them. An
        // empty text means that the run went through, though single partners may still have been
        // refused in its log.
        Json r = calls.result("TdmImportacionQ7.SincronizarSocios", {1, 10, sistema, "PEDRO", kInicio, 0, parcial});
        return {r[1].get<std::string>(), r[0].get<int>()};
    }
    std::string flags(int id) {
        // Gives partner flag and account flag as true/false. Nulls are spelled out, since joining
        // with a null would lose the whole text.
        return sql().value<std::string>(
            "select coalesce(sincronizado::text, 'null') || '/' || coalesce(cuentasbanc_sincronizado::text, 'null') "
            "from clientes where cliente_id = $1",
            id);
    }
    Calls calls;
};

// The stream of one RFC change.
std::string detalleRfc(const std::string& antes, const std::string& despues) {
    // The length is given because the literal contains zero bytes, and a string built from the
    // bare pointer would end at the first one.
    std::string s("Ver\x8f\xc2\xf5\x28\x5c\x8f\xfe\x3f\x04\x00\x00\x00", 15);
    // Writes one column: width byte, five fixed bytes, name length counting the closing zero, a
    // zero, and the name with its closing zero. For concepto the length byte is 8 + 1 = 9.
    auto campo = [&](const char* nombre, char ancho) {
        s += std::string(1, ancho) + std::string("\0\0\0\x01\0", 5) + char(std::strlen(nombre) + 1) + std::string(1, '\0') +
             nombre + std::string(1, '\0');
    };
    campo("concepto", 30);
    campo("valorAnt", 100);
    campo("valorAct", 100);
    campo("cambio", 20);
    // Writes one value as a 1, its length in four bytes with the lowest first, and the text. RFC
    // becomes 01 03 00 00 00 and its three letters. Just the lowest length byte is filled in,
    // which is enough for the short values used here.
    auto valor = [&](const std::string& v) { s += std::string(1, '\x01') + char(v.size()) + std::string(3, '\0') + v; };
    // The values follow the order of the four columns above: concept, old value, new value and the
    // mark that it changed.
    valor("RFC");
    valor(antes);
    valor(despues);
    valor("SI");
    return s;
}

TEST(SincronizacionTest, WithoutConnectionSettingsOrEquivalenceNothingIsWritten) {
    Socios s;
    s.cliente(300, "NUE850101AB1");
    // One emptied connection parameter is enough to stop the run. The problem comes back as the
    // result text with folio 0, not as an error.
    sql().exec("update parametros set valor = '' where empresa_id = 1 and clave = 'INTCB'");
    EXPECT_EQ(s.sincroniza(false), std::make_pair(std::string("Parámetros de Conexión con Q7 Incorrectos"), 0));
    // Restores the connection settings, so that the next refusals can come from the equivalence
    // alone.
    apuntaErp(1);
    // An equivalence of 0 counts as missing, just like no row at all. The update has to come
    // first, as after the delete it would find nothing to change.
    for (const char* cambio : {"update orvantis.equivalencia_empresas set empresa_ov = 0 where empresa_id = 1",
                               "delete from orvantis.equivalencia_empresas where empresa_id = 1"}) {
        sql().exec(cambio);
        EXPECT_EQ(s.sincroniza(false),
                  std::make_pair(std::string("No se encontró la equivalencia de la empresa en Q7"), 0));
    }
    EXPECT_EQ(count("select count(*) from bitacora_sincronizacion"), 0);
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from co_socios_negocio"), 1);
    EXPECT_EQ(s.flags(300), "false/true");
}

// Customer 300 is new to the ERP and a creditor. Customer 301 exists there with another RFC and
// status B, and a complete run takes it although it is already marked as synchronised.
TEST(SincronizacionTest, ACompleteRunInsertsAndUpdatesPartnersAndLogsThem) {
    Socios s;
    s.cliente(300, "NUE850101AB1", "S", "AC", false, false);
    s.cuenta(1, 300, 1, "111");
    s.cuenta(2, 300, 2, "222");
    s.cliente(301, "NUE850101AB2", "N", "BA", true, true);
    s.socioErp(301, "VIE850101AB2", "B");
    // Sets the ERP's log sequence to 40, so the two entries of this run must be 41 and 42.
    erpSql().exec("select setval('secuencia_bitacora_socios', 40)");
    auto [resultado, folio] = s.sincroniza(false);
    EXPECT_EQ(resultado, "");
    EXPECT_EQ(folio, sql().value<int>("select sincronizacion_id from bitacora_sincronizacion"));

    // Partner 5001 of the base also passes the filter on the id. It stays out of the result
    // because it has null columns: its joined text is null, and string_agg skips nulls.
    EXPECT_EQ(erpSql().value<std::string>(R"(
        select string_agg(cosn_id_socio_negocio || '/' || cosn_naturaleza || '/' || cosn_estatus_rec || '/' || cosn_rfc || '/' ||
                          cosn_nombre || '/' || cosn_razon_soc || '/' || cosn_tipo || '/' || cosn_dias_credito || '/' ||
                          cosn_cuidad || '/' || cosn_estado || '/' || cosn_usuariosis || '/' || cosn_fechasis, ','
                          order by cosn_id_socio_negocio)
          from co_socios_negocio where cosn_id_socio_negocio >= 300)"),
              "300/A/A/NUE850101AB1/COMERCIAL 300/RAZON 300/M/30/MORELIA/MICHOACAN/PEDRO/" + hoy() +
                  ",301/D/B/NUE850101AB2/COMERCIAL 301/RAZON 301/M/30/MORELIA/MICHOACAN/PEDRO/" + hoy());
    // The ERP keeps our account id but stores the bank's key, 12 and 14, instead of our bank ids 1
    // and 2.
    EXPECT_EQ(erpSql().value<std::string>(R"(
        select string_agg(cosnib_id || '/' || cosnib_id_banco || '/' || cosnib_cuenta_banc || '/' || cosnib_clave_proveedor,
                          ',' order by cosnib_id) from co_socios_negocio_inf_banc)"),
              "1/12/111/77,2/14/222/77");
    EXPECT_EQ(erpSql().value<std::string>(R"(
        select string_agg(cosb_id_movimiento || '/' || cosb_id_socio || '/' || cosb_estatus_ant || '/' || cosb_estatus_act ||
                          '/' || cosb_observaciones, ',' order by cosb_id_movimiento) from co_socios_bitacora)"),
              "41/300//A/INSERCION POR SINCRONIZACION DE SOCIOS DE NEGOCIO,"
              "42/301/B/B/ACTUALIZACION POR SINCRONIZACION DE SOCIOS DE NEGOCIO");
    // The run is logged locally under the ERP's company number, 70, and not under our company 1.
    // Rows seeded in this table by other tests follow the same rule.
    EXPECT_EQ(sql().value<std::string>(R"(select empresa_id || '/' || usuariosis || '/' || tipo_sinc
                                            from bitacora_sincronizacion)"),
              "70/PEDRO/COMPLETA");
    // socio_id holds the customer's key, so customer 300 appears as 1300, while the ERP's own
    // tables use the id 300.
    EXPECT_EQ(sql().value<std::string>(R"(
        select string_agg(empresa_id || '/' || socio_id || '/' || tipo_cambio || '/' || aplicado || '/' || errores, ','
                          order by socio_id) from bitacora_sincronizacion_detalle)"),
              "70/1300/INSERCION/true/,70/1301/ACTUALIZACION/true/");
    // The RFC alone changed: the detail is that one row, in the ERP's log and in ours alike.
    EXPECT_EQ(erpSql().value<Bytes>("select cosb_detalle from co_socios_bitacora where cosb_id_socio = 301").data,
              detalleRfc("VIE850101AB2", "NUE850101AB2"));
    EXPECT_EQ(sql().value<Bytes>("select detalle_sincronizacion from bitacora_sincronizacion_detalle where socio_id = 1301").data,
              detalleRfc("VIE850101AB2", "NUE850101AB2"));
    // Customer 300 started as false/false and 301 as true/true. After a complete run both read
    // true/false.
    EXPECT_EQ(s.flags(300), "true/false");
    EXPECT_EQ(s.flags(301), "true/false");
}

TEST(SincronizacionTest, LongValuesAreCutAndWrittenInTheSingleByteCodePage) {
    Socios s;
    s.cliente(302, "NUE850101AB3", "N", "AC", true, true);
    s.socioErp(302, "NUE850101AB3");
    // The prefix has 14 characters, so with 106 more the address is 120 long: over the detail's
    // column width of 100, yet stored whole in the ERP's partner row.
    sql().exec("update clientes set direccion = 'AVENIDA ÑANDÚ ' || repeat('X', 106) where cliente_id = 302");
    s.sincroniza(false);
    std::string d = sql().value<Bytes>("select detalle_sincronizacion from bitacora_sincronizacion_detalle").data;
    // The literal is split after \xD1 because the A that follows is a hexadecimal digit and would
    // be read as part of the escape. The cut keeps 14 + 86 = 100 characters.
    std::string esperado = "AVENIDA \xD1" "AND\xDA " + std::string(86, 'X');
    // The length byte \x64 is 100. It equals the number of characters because each takes one byte;
    // in UTF-8 the two accented letters would bring it to 102.
    EXPECT_NE(d.find(std::string("\x01\x64\0\0\0", 5) + esperado), std::string::npos);
    EXPECT_EQ(erpSql().value<int>("select length(cosn_direccion) from co_socios_negocio where cosn_id_socio_negocio = 302"),
              120);
}

// Customer 303 equals its ERP partner and has no accounts pending, so it leaves no log entry.
// Customer 304 is equal too, but its pending accounts are enough to have it taken.
TEST(SincronizacionTest, UnchangedPartnersAreSkippedAndPendingAccountsReplaced) {
    Socios s;
    s.cliente(303, "IGU850101AB1", "N", "AC", true, true);
    s.socioErp(303, "IGU850101AB1");
    s.cliente(304, "IGU850101AB2", "N", "AC", true, false);
    s.socioErp(304, "IGU850101AB2");
    // Account 9 exists in the ERP alone and account 5 on our side alone, so the replacement has to
    // delete one and add the other.
    erpSql().exec(R"(insert into co_socios_negocio_inf_banc (cosnib_id_empresa, cosnib_id_socio_negocio, cosnib_id,
                         cosnib_id_banco, cosnib_cuenta_banc, cosnib_estatus)
                     values (70, 304, 9, 12, 'VIEJA', 'AC'))");
    s.cuenta(5, 304, 2, "NUEVA");
    EXPECT_EQ(s.sincroniza(false).first, "");
    EXPECT_EQ(count("select count(*) from bitacora_sincronizacion_detalle where socio_id = 1303"), 0);
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from co_socios_bitacora where cosb_id_socio = 303"), 0);
    db::Result d = sql().query("select detalle_sincronizacion from bitacora_sincronizacion_detalle where socio_id = 1304");
    ASSERT_EQ(d.rowCount(), 1u);
    std::string bytes = d.get<Bytes>(0, 0).data;
    EXPECT_NE(bytes.find("eliminado"), std::string::npos);
    EXPECT_NE(bytes.find("agregado"), std::string::npos);
    // This is the mark SI preceded by its length of 2, as the detail stores a value. Its absence
    // shows that no partner field counted as changed and that the entry is due to the accounts.
    // The size 6 is needed because of the zero bytes.
    EXPECT_EQ(bytes.find(std::string("\x02\0\0\0SI", 6)), std::string::npos);
    EXPECT_EQ(erpSql().value<std::string>(
                  "select string_agg(cosnib_id || '/' || cosnib_cuenta_banc, ',') from co_socios_negocio_inf_banc"),
              "5/NUEVA");
    EXPECT_EQ(s.flags(303), "true/false");
    EXPECT_EQ(s.flags(304), "true/false");
    // Nothing pending any more.
    EXPECT_EQ(s.sincroniza(true), std::make_pair(std::string("* No se encontraron socios con cambios"), 0));
    EXPECT_EQ(count("select count(*) from bitacora_sincronizacion"), 1);
}

// A refusal belongs to the partner and not to the run: the run's text stays empty and the reason
// goes to the partner's log entry. The flag remains false, so the next partial run picks the
// customer up again.
TEST(SincronizacionTest, RefusedPartnersKeepTheirFlagsAndAreTakenAgain) {
    Socios s;
    s.cliente(305, "REF850101AB1");
    s.cliente(306, "REF850101AB2", "N", "AC", true, true);
    s.socioErp(306, "REF850101AB2");
    s.socioErp(307, "X");
    // XX is not among the systems registered in the ERP, which are OV and ZF.
    EXPECT_EQ(s.sincroniza(true, "XX").first, "");
    EXPECT_EQ(sql().value<std::string>("select socio_id || '/' || aplicado || '/' || errores from bitacora_sincronizacion_detalle"),
              "1305/false/V04001 - El sistema proporcionado no está habilitado para generar abonos en el sistema Q7.\r\n");
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from co_socios_negocio where cosn_id_socio_negocio = 305"), 0);
    EXPECT_EQ(s.flags(305), "false/true");
    erpSql().exec("update ge_parametros set gepar_valor = 'si'");
    EXPECT_EQ(s.sincroniza(true).first, "");
    // Each attempt logs a run of its own, so the newest one is selected to avoid reading the first
    // refusal again.
    EXPECT_EQ(sql().value<std::string>(R"(select errores from bitacora_sincronizacion_detalle
                                           where sincronizacion_id = (select max(sincronizacion_id) from bitacora_sincronizacion))"),
              "V04002 - La empresa 70 del sistema Q7 no permite la sincronización de socios de negocio.\r\n");
    erpSql().exec("update ge_parametros set gepar_valor = 'SI'");
    EXPECT_EQ(s.sincroniza(true).first, "");
    // This partial run leaves the account flag at true, whereas the complete runs above ended with
    // it at false.
    EXPECT_EQ(s.flags(305), "true/true");
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from co_socios_negocio where cosn_id_socio_negocio = 305"), 1);
}

// A failure outside the partner walk looks for the run by the start it noted; with none it is raised.
TEST(SincronizacionTest, AFailureBeforeTheWalkIsRaisedWhenNoRunWasLogged) {
    Socios s;
    s.cliente(309, "FAL850101AB1");
    // Run 90 carries the very start time the caller sends, and the call must still fail. On this
    // route that time alone does not make a logged run count as the current one.
    sql().exec("insert into bitacora_sincronizacion (sincronizacion_id, empresa_id, usuariosis, fechainiciosis, tipo_sinc) "
               "values (90, 70, 'PEDRO', $1, 'COMPLETA')",
               DateTime::parse(kInicio));
    // Without this table the customers cannot be read, so the failure comes before any partner is
    // handled. The name is put back right after the call, ahead of the checks.
    sql().exec("alter table municipios rename to municipios_fuera");
    std::string e = s.calls.error("TdmImportacionQ7.SincronizarSocios", {1, 10, "OV", "PEDRO", kInicio, 0, false});
    sql().exec("alter table municipios_fuera rename to municipios");
    EXPECT_EQ(e.rfind("Error en TdmImportacionQ7.Sincronizar_Socios. Error: ", 0), 0u) << e;
    // Finding the table's name in the message shows that the error comes from the renamed table
    // and not from some other cause.
    EXPECT_NE(e.find("municipios"), std::string::npos) << e;
    EXPECT_EQ(s.flags(309), "false/true");
}

TEST(SincronizacionTest, LogReadersByRunAndByPartner) {
    Socios s;
    s.cliente(308, "LOG850101AB1", "N", "AC", false, true);
    int primero = s.sincroniza(false).second;
    // Changing the RFC between the two runs gives the second something to update. An equal partner
    // would be skipped and leave that run without a detail row.
    sql().exec("update clientes set rfc = 'LOG850101AB9' where cliente_id = 308");
    int segundo = s.sincroniza(false).second;
    ASSERT_NE(primero, segundo);
    auto run = table(s.calls.result("TdmClientes.obtenerBitacoraSinc", {segundo})[0]);
    ASSERT_EQ(run->rowCount(), 1u);
    EXPECT_EQ(run->cell(0, "usuariosis").asString(), "PEDRO");
    EXPECT_EQ(run->cell(0, "tipo_sinc").asString(), "COMPLETA");
    EXPECT_EQ(run->cell(0, "tipo_cambio").asString(), "ACTUALIZACION");
    EXPECT_FALSE(run->cell(0, "fechainiciosis").isNull());
    EXPECT_FALSE(run->cell(0, "fechafinsis").isNull());
    // The reader looks partners up by key: 1308 finds both runs, while the customer id 308 finds
    // nothing.
    auto socio = table(s.calls.result("TdmClientes.obtenerBitacoraSincxSocio", {1, 10, 1308})[0]);
    std::vector<std::string> tipos;
    for (size_t i = 0; i < socio->rowCount(); ++i) tipos.push_back(socio->cell(i, "tipo_cambio").asString());
    // The entries are sorted here, so the test does not depend on the order in which the reader
    // returns them.
    std::sort(tipos.begin(), tipos.end());
    EXPECT_EQ(tipos, (std::vector<std::string>{"ACTUALIZACION", "INSERCION"}));
    EXPECT_EQ(table(s.calls.result("TdmClientes.obtenerBitacoraSincxSocio", {1, 10, 308})[0])->rowCount(), 0u);
    EXPECT_EQ(table(s.calls.result("TdmClientes.obtenerListaSincronizaciones", {1, 10})[0])->rowCount(), 2u);
}

// The web service route, against a fake of the ERP's service.
struct Servicio : Socios {
    Servicio()
        : fake("/soap/IWS_SincronizaSociosQ7", "urn:WS_SincronizaSociosQ7Intf-IWS_SincronizaSociosQ7",
               "IWS_SincronizaSociosQ7service", "IWS_SincronizaSociosQ7Port") {
        // The fake is a member and therefore already built when this body runs, so its address can
        // be stored as the company's service address.
        sql().exec("insert into parametros (empresa_id, modulo_id, clave, valor) values (1, 'INTER', 'INWSS', $1)",
                   fake.url());
        respuesta(55, "");
    }
    // The error text goes into the XML as it is, so it must not contain characters such as < or &.
    void respuesta(int folio, const std::string& error) {
        fake.answer("Sincronizar_Socios", "<return><documento_id>" + std::to_string(folio) +
                                              "</documento_id><errorDesc>" + error + "</errorDesc></return>");
    }
    Json llama(bool parcial) {
        // Returns the whole reply and not just its result, so that a test can look at either the
        // result or the error.
        return calls.reply("TdmClientes.Sincronizar_Socios", {1, 10, "OV", "PEDRO", kInicio, 0, parcial});
    }
    FakeSoap11Service fake;
};

TEST(SincronizacionServicioTest, TheRequestCarriesThePartnersAndNotTheMainPassword) {
    Servicio s;
    // Both customers travel in a complete run, but just 310 has its accounts pending. The
    // distinctive account numbers let the body be searched for each one.
    s.cliente(310, "WEB850101AB1", "S", "AC", false, false);
    s.cuenta(7, 310, 1, "7771357");
    s.cliente(311, "WEB850101AB2", "N", "BA", true, true);
    s.cuenta(8, 311, 2, "8882468");
    Json r = s.llama(false);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(r["result"], Json::array({55, ""}));
    auto llamadas = s.fake.calls();
    ASSERT_EQ(llamadas.size(), 1u);
    const SoapCall& c = llamadas[0];
    EXPECT_EQ(c.http.header("soapaction"), "\"urn:WS_SincronizaSociosQ7Intf-IWS_SincronizaSociosQ7#Sincronizar_Socios\"");
    EXPECT_EQ(SoapCall::names(c.operation),
              (std::vector<std::string>{"empresa_id", "sistema_id", "usuariosis", "fechainicio", "conexionDBQ7",
                                        "conexionDBAdmin", "socios", "parcial"}));
    EXPECT_EQ(std::string(c.at("empresa_id").text().get()), "70");
    EXPECT_EQ(std::string(c.at("conexionDBQ7/name_db").text().get()), erpDatabaseName());
    // With no definition of its own, the log connection goes out with these fields empty and is
    // not filled in from the main connection.
    EXPECT_EQ(std::string(c.at("conexionDBAdmin/pass_db").text().get()), "");
    EXPECT_EQ(std::string(c.at("conexionDBAdmin/user_db").text().get()), "");
    EXPECT_EQ(std::string(c.at("conexionDBAdmin/name_db").text().get()), "");
    auto socios = SoapCall::names(c.at("socios"));
    ASSERT_EQ(socios.size(), 2u);
    std::string cuerpo = c.http.body;
    // On the wire the partner is identified by its key, 1310, while the direct route writes the id
    // into the ERP's partner table.
    EXPECT_NE(cuerpo.find("<socio_id xsi:type=\"xsd:int\">1310</socio_id>"), std::string::npos) << cuerpo;
    // The two names travel crossed: nombre_comercial carries RAZON 310 and razon_social carries
    // COMERCIAL 310. These checks pin that arrangement, so a change on the sending side shows up
    // here.
    EXPECT_NE(cuerpo.find("<nombre_comercial xsi:type=\"xsd:string\">RAZON 310</nombre_comercial>"), std::string::npos);
    EXPECT_NE(cuerpo.find("<razon_social xsi:type=\"xsd:string\">COMERCIAL 310</razon_social>"), std::string::npos);
    EXPECT_NE(cuerpo.find(">7771357<"), std::string::npos);
    // Customer 311 is in the request, but its account flag was already true, so its account number
    // must not appear.
    EXPECT_EQ(cuerpo.find("8882468"), std::string::npos);
    EXPECT_EQ(s.flags(310), "true/false");
    EXPECT_EQ(s.flags(311), "true/false");
}

// conexionDBAdmin is the log writer's own definition, never the main connection's.
TEST(SincronizacionServicioTest, TheLogConnectionComesFromItsOwnDefinition) {
    Servicio s;
    s.cliente(315, "WEB850101AB6");
    Settings propios = Settings::load(writeSettings(
        "[ZENTRAFILPG_SINCSOCIOS]\nhost = log.example\nport = 6543\ndatabase = zf\nuser = sinc_log\npassword = clave-log\n",
        "sinc"));
    // A second client with its own settings is needed, as the one in the fixture was built without
    // this section. It has to log in for itself.
    Calls calls(propios);
    calls.loginAs(2, "SUPERUSER");
    calls.result("TdmClientes.Sincronizar_Socios", {1, 10, "OV", "PEDRO", kInicio, 0, false});
    // The call is copied, so the checks do not depend on how long the list returned by calls()
    // lives.
    const SoapCall c = s.fake.calls().at(0);
    EXPECT_EQ(std::string(c.at("conexionDBAdmin/host_db").text().get()), "log.example");
    EXPECT_EQ(std::string(c.at("conexionDBAdmin/user_db").text().get()), "sinc_log");
    EXPECT_EQ(std::string(c.at("conexionDBAdmin/pass_db").text().get()), "clave-log");
    EXPECT_EQ(std::string(c.at("conexionDBAdmin/port_db").text().get()), "6543");
    erp::IWS_SincronizaSociosQ7 ws = erp::GetIWS_SincronizaSociosQ7(false, s.fake.url(), 120000, settings());
    // The time allowed for connecting is 30 seconds, apart from the 120 seconds given for the
    // whole call.
    EXPECT_EQ(ws.http().connectTimeoutMs, 30000);
    EXPECT_EQ(ws.http().timeoutMs, 120000);
}

TEST(SincronizacionServicioTest, AnAnswerWithAnErrorLeavesTheFlags) {
    Servicio s;
    s.cliente(312, "WEB850101AB3");
    s.respuesta(9, "V04001 - rechazado");
    // An error reported by the service arrives as a normal result, with its folio and text, and
    // not as a failed call. The partner flag stays false, so the customer is still pending.
    EXPECT_EQ(s.llama(true)["result"], Json::array({9, "V04001 - rechazado"}));
    EXPECT_EQ(s.flags(312), "false/true");
}

TEST(SincronizacionServicioTest, AnEmptyAddressSendsNothing) {
    Servicio s;
    s.cliente(313, "WEB850101AB4");
    // A blank address counts as not configured. The call then fails with its own message before
    // anything is sent.
    sql().exec("update parametros set valor = ' ' where clave = 'INWSS'");
    EXPECT_EQ(s.llama(false).value("error", ""),
              "Error en TdmClientes.Sincronizar_Socios. Error: No se ha configurado la dirección del servicio de "
              "sincronización de socios del ERP.");
    EXPECT_EQ(s.fake.calls().size(), 0u);
    // The wait is given in minutes and returned in milliseconds: 2 gives 2 x 60000 = 120000 and 5
    // gives 300000. Zero falls back to 300000 as well.
    EXPECT_EQ(erp::tiempoEsperaSincronizacion(0), 300000);
    EXPECT_EQ(erp::tiempoEsperaSincronizacion(5), 300000);
    EXPECT_EQ(erp::tiempoEsperaSincronizacion(2), 120000);
}

TEST(SincronizacionServicioTest, ATimeOutAfterTheServiceLoggedTheRunAnswersWithIt) {
    Servicio s;
    s.cliente(314, "WEB850101AB5");
    FakeHttpResponse lenta = FakeHttpResponse::text(200, soap11Envelope("<x/>"), "text/xml");
    // The answer takes 1500 ms and the calls below wait 300, so both of them time out.
    lenta.delayMs = 1500;
    s.fake.answerRaw("Sincronizar_Socios", lenta);
    // The parameters are loaded here because the service function is called directly, which lets
    // the test choose so short a wait.
    organisation::TParametrosInterfazQ7 p = organisation::obtenerparametrosinterfaz_q7(sql(), settings(), 1, 10,
                                                                      organisation::EquivalenciaEmpresa::DeEmpresa);
    const DateTime inicio = DateTime::parse(kInicio);
    // No run is logged yet, so nothing shows that the service did the work. The time-out is raised
    // and the flag stays false.
    EXPECT_THROW(erp::sincronizarPorServicio(sql(), settings(), p, 1, "OV", "PEDRO", inicio, true, 300), services::TimeoutError);
    EXPECT_EQ(s.flags(314), "false/true");
    // Stands for a service that finished its run after the caller stopped waiting. The row agrees
    // with the call in ERP company, user, start time and kind of run.
    sql().exec(R"(insert into bitacora_sincronizacion (sincronizacion_id, empresa_id, usuariosis, fechainiciosis, tipo_sinc)
                  values (31, 70, 'PEDRO', $1, 'PARCIAL'))",
               inicio);
    // The same call times out again, but now the logged run is found and its folio, 31, becomes
    // the answer. The customer is marked as synchronised, just as after a normal reply.
    erp::ResultadoSincronizacion r = erp::sincronizarPorServicio(sql(), settings(), p, 1, "OV", "PEDRO", inicio, true, 300);
    EXPECT_EQ(r.resultado, "");
    EXPECT_EQ(r.folio, 31);
    EXPECT_EQ(s.flags(314), "true/true");
}

}  // namespace
}  // namespace zf::test
