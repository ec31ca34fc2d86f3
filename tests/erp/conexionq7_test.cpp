// The ERP database link: connection settings, the shared checks and the connection-error codes.
#include "catalogs/clientes.h"
#include "erp/abonos.h"
#include "erp/conexionq7.h"
#include "fixtures.h"
#include "organisation/parametrosinterfaz.h"

namespace zf::test {
namespace {

// A password of blanks must stop the connection before it opens: ConectarQ7 answers false instead
// of throwing. The second half goes through the remote method, where the same refusal becomes an
// error for the caller and leaves both databases as they were.
TEST(ConexionQ7Test, BlankPasswordConnectsNothingAndTheSendingSaysSo) {
    Q7 q7;
    nota(3, 1, "100");
    // Two blanks rather than an empty value, so the refusal also shows that whitespace counts as
    // no password.
    sql().exec("update parametros set valor = '  ' where empresa_id = 1 and clave = 'INTCB'");
    erp::ConexionQ7 c(settings());
    EXPECT_FALSE(c.ConectarQ7(sql(), 1));
    EXPECT_FALSE(c.abierta());

    Calls calls;
    calls.loginAs(2, "SUPERUSER");
    // The text is compared whole. Its prefix names a different class from the one called and it
    // ends in a blank; a caller that matches on it depends on both.
    EXPECT_EQ(calls.error("TdmImportacionQ7.Enviar_a_Abonos", {1, 10, 2, "OV", "3", "2026-03-20T00:00:00", false}),
              "Error en TdmNotasCredito.Enviar_a_Abonos. Error al intentar conectar con Q7 ");
    // A failed connection says nothing about the note itself, so the note keeps NO and is not
    // marked as refused.
    EXPECT_EQ(sql().value<std::string>("select enviado_cxp from inventarios.inv_notas_credito where nota_credito_id = 3"),
              "NO");
    EXPECT_EQ(count("select count(*) from bitacora"), 0);
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from cp_abonos"), 0);
}

TEST(ConexionQ7Test, PortIsTakenOnlyWhenItIsOne) {
    Q7 q7;
    erp::ConexionQ7 c(settings());
    ASSERT_TRUE(c.ConectarQ7(sql(), 1));
    // The run needs ZF_TEST_PGPORT in its environment: the working port is expected to be exactly
    // that text.
    EXPECT_EQ(c.definicion().port, std::getenv("ZF_TEST_PGPORT"));
    EXPECT_EQ(c.definicion().connectTimeout, 30);
    // The ERP's tables are queried without a schema prefix, so the session has to land in this
    // schema by itself.
    EXPECT_EQ(c.db().value<std::string>("select current_schema()"), "brasvel");
    // One value above 65535, one below 1, one with a letter after its digits and an empty one.
    // Each leaves the port empty; no part of it, such as the 54 of 54x, is kept.
    for (const char* puerto : {"70000", "0", "54x", ""}) {
        sql().exec("update parametros set valor = $1 where empresa_id = 1 and clave = 'INTPB'", std::string(puerto));
        // With an empty port libpq falls back on its own default, where a server may or may not
        // listen. The attempt may therefore succeed, answer false or throw; what counts is the
        // definition it leaves behind, which has to be readable after a failure too.
        try {
            c.ConectarQ7(sql(), 1);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(c.definicion().port, "") << puerto;
    }
}

// The fields are checked in the order host, database, user, password, and their messages are
// joined, with \r closing each. A bad field does not stop the later ones: a good host with a
// 51-character database, no user and a 51-character password gives C00111, C00120 and C00131 in
// one text. Fifty characters still pass, and a blank host counts as missing, not as too short.
TEST(ConexionQ7Test, ConnectionDataChecksInOrder) {
    db::ConnectionDefinition d;
    struct Caso {
        std::string host, bd, usuario, clave, errores;
    } casos[] = {
        {std::string(50, 'h'), "bd", "u", "p", ""},
        {std::string(51, 'h'), "bd", "u", "p", "C00101 - El host no debe exceder los 50 caracteres.\r"},
        {"  ", "bd", "u", "p", "C00100 - No se especificó el host de la base de datos.\r"},
        {"h", std::string(51, 'b'), "", std::string(51, 'p'),
         "C00111 - El nombre de la base de datos no debe exceder los 50 caracteres.\r"
         "C00120 - No se especificó el usuario de la base de datos.\r"
         "C00131 - La contraseña no debe exceder los 50 caracteres.\r"},
        {"h", "", std::string(51, 'u'), "",
         "C00110 - No se especificó el nombre de la base de datos.\r"
         "C00121 - El usuario de la base de datos no debe exceder los 50 caracteres.\r"
         "C00130 - No se especificó la contraseña del usuario de la base de datos.\r"},
    };
    for (const Caso& c : casos) {
        d.host = c.host, d.database = c.bd, d.user = c.usuario, d.password = c.clave;
        // The 7 is just handed back as documento_id, which lets a caller tie the answer to the
        // document it was sending.
        erp::TRespuestaValidacion r = erp::validaConexion(7, d);
        EXPECT_EQ(r.documento_id, 7);
        EXPECT_EQ(r.errorDesc, c.errores) << c.host.size();
    }
}

// What libpq reports of a failed connection decides the code, with the sending's texts.
TEST(ConexionQ7Test, ConnectionFailuresAreTranslatedFromWhatLibpqReports) {
    Q7 q7;
    erp::ConexionQ7 base(settings());
    // A real connection supplies settings known to work. The cases below copy them and spoil one
    // field, so a failure has a single cause.
    ASSERT_TRUE(base.ConectarQ7(sql(), 1));
    const db::ConnectionDefinition buena = base.definicion();
    base.cierra();
    // A port nothing listens on: one the kernel handed out and took back.
    int libre = 0;
    {
        asio::io_context io;
        // Binding to port 0 lets the kernel choose. The acceptor closes when the block ends, which
        // must happen before the cases run, or the connection attempt would find a listener.
        asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        libre = a.local_endpoint().port();
    }
    // A wrong password and an unknown user share C00122 because PostgreSQL does not tell a client
    // which of the two was wrong. The .invalid domain is reserved and never resolves, so the host
    // case fails at the name lookup.
    struct Caso {
        const char* nombre;
        std::function<void(db::ConnectionDefinition&)> cambia;
        std::string texto;
    } casos[] = {
        {"host", [](db::ConnectionDefinition& d) { d.host = "no-existe.invalid"; },
         "C00102 - No se pudo conectar al host: no-existe.invalid Verifique que el dato es correcto y que tenga acceso."},
        {"base", [](db::ConnectionDefinition& d) { d.database = "no_existe_q7"; },
         "C00112 - No se pudo conectar a la base de datos: no_existe_q7  Verifique que el dato es correcto."},
        {"clave", [](db::ConnectionDefinition& d) { d.password = "NoEsLaClave"; },
         "C00122 - El usuario y/o contraseña de la base de datos son inválidos"},
        {"usuario", [](db::ConnectionDefinition& d) { d.user = "nadie_q7"; },
         "C00122 - El usuario y/o contraseña de la base de datos son inválidos"},
        {"puerto", [libre](db::ConnectionDefinition& d) { d.port = std::to_string(libre); },
         "C00141 - Verifique que el dato del puerto sea correcto y se encuentre accesible."},
    };
    // Only the id is filled in. The connection fails before the record's contents matter, and the
    // id is needed to match the answer to it.
    erp::TAbono a;
    a.abono_id = 9;
    for (const Caso& c : casos) {
        db::ConnectionDefinition d = buena;
        c.cambia(d);
        erp::ConexionQ7 q(settings());
        // The definition is set directly and nothing is opened here; generarAbonos makes the
        // connection and turns its failure into an answer per document instead of throwing.
        q.define(d);
        testing::internal::CaptureStderr();
        erp::TRespuesta r = erp::generarAbonos(q, "OV", {a}, {});
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].documento_id, 9);
        EXPECT_EQ(r[0].errorDesc, c.texto) << c.nombre;
        // Neither the wrong password nor the working one may reach the log, even though the
        // failure is about the credentials.
        EXPECT_EQ(log.find("NoEsLaClave"), std::string::npos) << log;
        EXPECT_EQ(log.find(buena.password), std::string::npos) << log;
    }
    // The partner synchronisation's column names neither host nor database.
    db::ConnectError e("x", "3D000", db::ConnectFailure::DatabaseMissing);
    EXPECT_EQ(erp::traduceErrorQ7(e, buena, erp::Ruta::Sincronizacion),
              "C00112 - No se pudo conectar a la base de datos: Verifique que el dato es correcto.");
    // An error that is not a connection failure passes unchanged on the synchronisation route,
    // while the sending route wraps it in E00100.
    EXPECT_EQ(erp::traduceErrorQ7(Error("Error de sintaxis"), buena, erp::Ruta::Sincronizacion), "Error de sintaxis");
    EXPECT_EQ(erp::traduceErrorQ7(Error("Error de sintaxis"), buena, erp::Ruta::Envio),
              "E00100 - Ocurrió un error interno: Error de sintaxis");
}

// Three or four letters, a real date as yymmdd and three closing characters. The dates are checked
// against the calendar: 010229 fails because 2001 had no 29 February, 000229 passes, so 00 is read
// as 2000 and not as 1900, which was no leap year. & and Ñ count as letters, and Ñ as one
// character although UTF-8 stores it in two bytes.
TEST(ConexionQ7Test, RfcForm) {
    struct Caso {
        const char* rfc;
        bool valido;
    } casos[] = {{"ABCD850101XYZ", true},  {"ABC850101XY", false},  {"ABC0001019Z8", true},
                 {"ABC010229XY9", false},  {"ABC000229XY9", true},  {"ABC280229XY9", true},
                 {"ABC290229XY9", false},  {"ABC000230XY9", false}, {"1BCD850101XYZ", false},
                 {"ABCD85A101XYZ", false}, {"A&CÑ850101XYZ", true}, {"ABC851301XY9", false},
                 {"ABC850100XY9", false},  {"", false}};
    for (const Caso& c : casos) EXPECT_EQ(erp::esRFCValido(c.rfc, "PM"), c.valido) << c.rfc;
}

// The limit is on digits in total, not on size alone: 9999999999999.99 has 13 + 2 = 15 and passes,
// 99999999999999.99 has 16 and fails, and 10000000000000 passes with its 14. A third decimal is
// refused, not rounded.
TEST(ConexionQ7Test, AmountsWithTwoDecimalsWithinFifteenDigits) {
    struct Caso {
        const char* importe;
        bool valido;
    } casos[] = {{"10.5", true},    {"10.55", true},           {"10.555", false},           {"0.005", false},
                 {"-5", true},      {"9999999999999.99", true}, {"10000000000000", true},    {"99999999999999.99", false},
                 {"123.4", true}};
    for (const Caso& c : casos) EXPECT_EQ(erp::esFlotanteValido(Currency::parse(c.importe)), c.valido) << c.importe;
    EXPECT_EQ(erp::obtenerUsuarioWS("CUALQUIERA"), "WSGENERACXP");
}

TEST(ConexionQ7Test, PeriodIsTheGreatestMonthOfTheLatestClosedYear) {
    Q7 q7;
    db::Connection& q = erpSql();
    // With no closing stored for the company, even a date in 2000 is open.
    EXPECT_TRUE(erp::esPeriodoValido(q, 70, "CXP", DateTime::parse("2000-01-01T00:00:00")));
    // March is stored before January, so an unordered read could meet either.
    q.exec(R"(insert into ge_cierres (geci_id_empresa, geci_modulo, geci_anio, geci_mes)
              values (70, 'CXP', 2020, 11), (70, 'CXP', 2021, 3), (70, 'CXP', 2021, 1), (70, 'CXC', 2022, 5))");
    // The year is settled first, then the month within it: 2021 and 3. The greatest month
    // regardless of year would be 11 and would wrongly close April 2021; the 2022 row belongs to
    // another module and must not count. The whole of the closed month is shut, up to its last
    // evening.
    EXPECT_FALSE(erp::esPeriodoValido(q, 70, "CXP", DateTime::parse("2021-03-31T23:00:00")));
    EXPECT_TRUE(erp::esPeriodoValido(q, 70, "CXP", DateTime::parse("2021-04-01T00:00:00")));
    EXPECT_TRUE(erp::esPeriodoValido(q, 71, "CXP", DateTime::parse("2021-03-01T00:00:00")));
}

TEST(ConexionQ7Test, PartnerAndCatalogChecks) {
    Q7 q7;
    db::Connection& q = erpSql();
    // A partner with a status other than the active one separates the lookups: obtenerSocioXRFC
    // skips it and answers 0, its value for none found, while ExisteRFCSocioNegocio still sees it.
    q.exec(R"(insert into co_socios_negocio (cosn_id_empresa, cosn_id_socio_negocio, cosn_rfc, cosn_estatus_rec)
              values (70, 5002, 'BAJ850101AB1', 'B'))");
    EXPECT_EQ(erp::obtenerSocioXRFC(q, 70, "PRO850101AB1"), 5001);
    EXPECT_EQ(erp::obtenerSocioXRFC(q, 70, "BAJ850101AB1"), 0);
    EXPECT_TRUE(erp::ExisteRFCSocioNegocio(q, 70, "BAJ850101AB1"));
    EXPECT_FALSE(erp::ExisteRFCSocioNegocioActivo(q, 70, "BAJ850101AB1"));
    EXPECT_TRUE(erp::ExisteSistema(q, "OV"));
    EXPECT_FALSE(erp::ExisteSistema(q, "XX"));
    EXPECT_TRUE(erp::PerteneceRFCAEmp(q, 70, "GNO010101AAA"));
    EXPECT_FALSE(erp::PerteneceRFCAEmp(q, 70, "OTR010101AAA"));
    EXPECT_TRUE(erp::PerteneceSucAEmp(q, 70, 700));
    EXPECT_FALSE(erp::ExisteSucursal(q, 701));
}

TEST(ConexionQ7Test, InterfaceSettingsWithAndWithoutRows) {
    Q7 q7;
    // Company 2 loses its parameters but keeps its equivalences, which come from other tables.
    // Hence 70 and 700 are still found while the settings fall to false, 0 and empty.
    sql().exec("delete from parametros where empresa_id = 2");
    organisation::TParametrosInterfazQ7 vacio = organisation::obtenerparametrosinterfaz_q7(sql(), settings(), 2, 20);
    EXPECT_FALSE(vacio.existenparametros);
    EXPECT_FALSE(vacio.aplica_interfazconcxp || vacio.genera_cxpenlinea);
    EXPECT_EQ(vacio.puerto_bd + vacio.tiempo_wsSS + vacio.planta_aplicafactura, 0);
    EXPECT_EQ(vacio.host_bd + vacio.password_bd + vacio.url_wsSS, "");
    EXPECT_EQ(vacio.empresa_equivalente, 70);
    EXPECT_EQ(vacio.sucursal_equivalente, 700);

    // Blanks around a value are dropped before it is read. The x in INTSS becomes 0 without an
    // error, whereas INTPE, further down, throws when it is no number.
    sql().exec(R"(insert into parametros (empresa_id, modulo_id, clave, valor, tipo)
                  values (1, 'INTER', 'INTAC', ' S ', 'Q7'), (1, 'INTER', 'INTGL', 'N', 'Q7'),
                         (1, 'INTER', 'INTPE', ' 12 ', 'Q7'), (1, 'INTER', 'INTSS', 'x', 'Q7'))");
    // Moving this equivalence to 71 makes the two sources differ: the default call still answers
    // 70, DeEmpresa answers 71, and TdmClientes takes the latter.
    sql().exec("update orvantis.equivalencia_empresas set empresa_ov = 71 where empresa_id = 1");
    organisation::TParametrosInterfazQ7 p = organisation::obtenerparametrosinterfaz_q7(sql(), settings(), 1, 10);
    EXPECT_TRUE(p.existenparametros);
    EXPECT_EQ(p.empresaRFC, "GNO010101AAA");
    EXPECT_TRUE(p.aplica_interfazconcxp);
    EXPECT_FALSE(p.genera_cxpenlinea);
    EXPECT_EQ(p.planta_aplicafactura, 12);
    EXPECT_EQ(p.tiempo_wsSS, 0);
    EXPECT_EQ(p.puerto_bd, std::stoi(std::getenv("ZF_TEST_PGPORT")));
    EXPECT_EQ(p.empresa_equivalente, 70);
    EXPECT_EQ(organisation::obtenerparametrosinterfaz_q7(sql(), settings(), 1, 10, organisation::EquivalenciaEmpresa::DeEmpresa)
                  .empresa_equivalente,
              71);
    rpc::CallContext ctx(pool(), settings(), std::make_shared<rpc::Session>());
    catalogs::TdmClientes clientes(ctx);
    EXPECT_EQ(clientes.obtenerparametrosinterfaz_q7(1, 10).empresa_equivalente, 71);
    sql().exec("update parametros set valor = 'doce' where empresa_id = 1 and clave = 'INTPE'");
    EXPECT_THROW(organisation::obtenerparametrosinterfaz_q7(sql(), settings(), 1, 10), Error);
    try {
        clientes.obtenerparametrosinterfaz_q7(1, 10);
        ADD_FAILURE() << "INTPE doce";
    } catch (const Error& e) {
        // rfind with position 0 tests only the start of the text, so the wording of the cause
        // stays free.
        EXPECT_EQ(std::string(e.what()).rfind("Error en TdmMovimientosAlmacen.obtenerparametrosinterfaz_q7. ", 0), 0u);
    }
}

// define fills in the SSL mode and the 30-second timeout on a definition that carries neither, so
// a caller cannot miss them. No database is needed.
TEST(ConexionQ7Test, SslModeIsTheInstallationsSetting) {
    Settings s = settingsFromIni("[erp]\nsslmode = require\n");
    erp::ConexionQ7 c(s);
    c.define(db::ConnectionDefinition{});
    EXPECT_EQ(c.definicion().sslmode, "require");
    EXPECT_EQ(c.definicion().connectTimeout, 30);
}

}  // namespace
}  // namespace zf::test
