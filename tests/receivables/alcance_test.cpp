// What an ordinary user of company A reaches in receivables: B's refunds and documents stay out of A's
// relations, and a group's reports count only the group's companies the user is linked to.
#include <string>
#include <vector>

#include "../organisation/fixtures.h"
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

constexpr int kA = 1, kB = 2, kGrupo = 7, kOtroGrupo = 8;
const std::string kSinB = "El usuario de la sesión no tiene acceso a la empresa 2.";
const std::string kSinGrupo = "El usuario de la sesión no tiene acceso al grupo de empresas 7.";

// Companies A and B of group 7, each with a station, a customer of one RFC and an overdue charge (A 100, B 250);
// a refund of each company. Ids drawn after the sequences were spread apart.
class AlcanceCxCTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::spreadIds();
        auto& s = test::sql();
        test::empresa(kA, kGrupo);
        test::empresa(kB, kGrupo);
        test::empresa(3, kOtroGrupo);
        sucursalA = s.value<int32_t>("insert into sucursales (empresa_id, clave, nombre, estatus) "
                                     "values ($1, 1, 'ESTACION A', 'AC') returning sucursal_id", kA);
        const int sucursalB = s.value<int32_t>("insert into sucursales (empresa_id, clave, nombre, estatus) "
                                               "values ($1, 1, 'ESTACION B', 'AC') returning sucursal_id", kB);
        clienteA = cliente(kA);
        clienteB = cliente(kB);
        docA = cargo(kA, clienteA, sucursalA, "100");
        docB = cargo(kB, clienteB, sucursalB, "250");
        reembolsoA = reembolso(kA, clienteA);
        reembolsoB = reembolso(kB, clienteB);

        usuario = test::addLoginUser("CAJERO", "clave1");
        test::linkCompany(usuario, kA);
        test::linkBranch(usuario, kA, sucursalA);
        // The group's overdue list counts the companies somebody is linked to: B's user.
        test::linkCompany(test::addLoginUser("DEBE", "clave4"), kB);
        ASSERT_TRUE(login(user, "CAJERO", "clave1"));
        ASSERT_TRUE(login(super, "SUPERUSER", "superclave"));
        superusuario = s.value<int32_t>("select usuario_id from usuarios where clave = 'SUPERUSER'");
    }
    static bool login(test::Client& c, const std::string& clave, const std::string& password) {
        return c.call("TdmSAutenticacion.validarUsuario", {clave, password, 0, "", "", ""})["result"].back() == true;
    }
    static int cliente(int empresa) {
        return test::sql().value<int32_t>(
            "insert into clientes (empresa_id, clave, rfc, razon_social) values ($1, 500, 'TRA010101AAA', "
            "'TRANSPORTES') returning cliente_id",
            empresa);
    }
    // A charge due on 2021-06-01 with its balance and one movement of its amount.
    static int cargo(int empresa, int cliente, int sucursal, const std::string& importe) {
        auto& s = test::sql();
        const int concepto = s.value<int32_t>(
            "insert into conceptos_credito (empresa_id, clave, concepto, descripcion, tipo) "
            "values ($1, 1, 'NDV', 'NOTA DE VENTA', 'C') returning concepto_credito_id",
            empresa);
        const int id = s.value<int32_t>(
            "insert into documentos_cxc (empresa_id, cliente_id, cliente_sucursal_id, sucursal_id, fecha, "
            "fecha_vencimiento, importe, saldo, estatus, docto_actual, estatus_origen, tipo, referencia, "
            "concepto_credito_id, aplicable, interno) values ($1, $2, 1, $3, '2021-01-01', '2021-06-01', $4::numeric, "
            "$4::numeric, 'IMP', 'S', 'IMP', 'C', 'R', $5, true, false) returning documento_cxc_id",
            empresa, cliente, sucursal, importe, concepto);
        s.exec("delete from documentos_movtos where documento_cxc_id = $1", id);
        s.exec("insert into documentos_movtos (documento_cxc_id, cliente_id, cliente_sucursal_id, empresa_id, "
               "sucursal_id, fecha, fecha_documento, cargos, abonos, tipo_movto) select d.documento_cxc_id, "
               "d.cliente_id, d.cliente_sucursal_id, d.empresa_id, d.sucursal_id, '2021-01-01', '2021-01-01', "
               "d.importe, 0, 'DOCCP' from documentos_cxc d where d.documento_cxc_id = $1",
               id);
        return id;
    }
    static int reembolso(int empresa, int cliente) {
        return test::sql().value<int32_t>(
            "insert into tpv_reembolsos (empresa_id, cliente_id, serie, folio, fecha, transaccion, monto, estatus) "
            "values ($1, $2, 'R', '1', '2021-03-01', 'TX', 100, 'CAP') returning id",
            empresa, cliente);
    }
    static int64_t count(const std::string& sql) { return test::sql().value<int64_t>(sql); }
    // The sum of one column over the rows of a reply's dataset.
    static double suma(const Json& reply, const char* col) {
        double total = 0;
        for (const Json& v : reply["result"][0][col])
            if (!v.is_null()) total += v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>();
        return total;
    }
    test::TestServer server;
    test::Client user{server.port()}, super{server.port()};
    int usuario = 0, superusuario = 0, sucursalA = 0, clienteA = 0, clienteB = 0, docA = 0, docB = 0, reembolsoA = 0, reembolsoB = 0;
};

// A's refund related to B's note, or B's refund to A's note: refused with nothing written; A's to A's is written.
TEST_F(AlcanceCxCTest, ARefundRelatesOnlyDocumentsTheUserReaches) {
    const std::string metodo = "TdmReembolsosTPV.RelacionarDoctoReembolso";
    for (auto [refund, docto] : {std::pair{reembolsoA, docB}, std::pair{reembolsoB, docA}}) {
        Json r = user.call(metodo, {kA, refund, 1, docto});
        EXPECT_NE(r.value("error", "").find(kSinB), std::string::npos) << r.dump();
    }
    EXPECT_EQ(count("select count(*) from tpv_reembolsos_rel"), 0);
    Json r = user.call(metodo, {kA, reembolsoA, 1, docA});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(count("select count(*) from tpv_reembolsos_rel where id = " + std::to_string(reembolsoA) +
                    " and documento_cxc_id = " + std::to_string(docA) + " and empresa_id = 1"),
              1);

    // The relation screen's rows sent back: one naming B's note refuses the save, A's own rows pass.
    auto filas = [](int refund, int docto) {
        return Json{{"table",
                     {{"relacionado", "String", 1, 0, 0}, {"estatus_actual", "String", 3, 0, 0},
                      {"id", "Integer", 0, 0, 0}, {"renglon", "Integer", 0, 0, 0},
                      {"documento_cxc_id", "Integer", 0, 0, 0}, {"empresa_id", "Integer", 0, 0, 0},
                      {"fecha_relacion", "DateTime", 0, 0, 0}, {"relacionado_manual", "String", 1, 0, 0}}},
                    {"relacionado", {"S"}}, {"estatus_actual", {"CAP"}}, {"id", {refund}}, {"renglon", {1}},
                    {"documento_cxc_id", {docto}}, {"empresa_id", {1}},
                    {"fecha_relacion", {"2021-03-02T00:00:00"}}, {"relacionado_manual", {"N"}}};
    };
    r = user.call("TdmReembolsosTPV.GuardaRelacion", {clienteA, reembolsoA, usuario, filas(reembolsoA, docB)});
    EXPECT_NE(r.value("error", "").find(kSinB), std::string::npos) << r.dump();
    EXPECT_EQ(count("select count(*) from tpv_reembolsos_rel where documento_cxc_id = " + std::to_string(docB)), 0);
    EXPECT_EQ(count("select count(*) from tpv_reembolsos_rel where id = " + std::to_string(reembolsoA)), 1);
    r = user.call("TdmReembolsosTPV.ObtenerDocumentoAjusteRel", {docB});
    EXPECT_NE(r.value("error", "").find(kSinB), std::string::npos) << r.dump();
    EXPECT_FALSE(user.call("TdmReembolsosTPV.ObtenerDocumentoAjusteRel", {docA}).contains("error"));
}

// A user of one company of a two-company group gets that company's figures only; the superuser all of them.
TEST_F(AlcanceCxCTest, AGroupReportCountsTheCompaniesTheUserReaches) {
    const char* vencidos = "TdmSReportesCxC.obtenerDocumentosCreditoVencidos";
    Json mios = user.call(vencidos, {kGrupo, 0, 2, usuario, "", "2021-06-30T00:00:00"});
    ASSERT_FALSE(mios.contains("error")) << mios.dump();
    EXPECT_EQ(test::column(mios["result"][0], "descripcion_empresa"), "EMPRESA 1");
    Json sumados = user.call(vencidos, {kGrupo, 0, 1, usuario, "", "2021-06-30T00:00:00"});
    EXPECT_EQ(suma(sumados, "importe"), 100) << sumados.dump();
    EXPECT_EQ(suma(super.call(vencidos, {kGrupo, 0, 1, superusuario, "", "2021-06-30T00:00:00"}), "importe"), 350);

    for (const char* aging : {"TdmSReportesCxC.getAntiguedadSaldosConsFac", "TdmSReportesCxC.getAntiguedadSaldosConsFacCC"}) {
        SCOPED_TRACE(aging);
        Json r = user.call(aging, {kGrupo, " ", "2021-06-30T00:00:00", 30, usuario});
        ASSERT_FALSE(r.contains("error")) << r.dump();
        EXPECT_EQ(test::column(r["result"][0], "empresa_id"), "1");
        // The taxpayer's total spans only the reached company.
        EXPECT_EQ(suma(r, "trfcsaldofinal"), 100);
        EXPECT_EQ(suma(super.call(aging, {kGrupo, " ", "2021-06-30T00:00:00", 30, superusuario}), "trfcsaldofinal"), 350 + 350);
    }

    for (const char* balanza :
         {"TdmSReportesCxC.getBalanzaResumen_Consolidado", "TdmSReportesCxC.getBalanzaResumenCS_Consolidado"}) {
        SCOPED_TRACE(balanza);
        Json r = user.call(balanza, {"", kGrupo, 2021, 6, usuario});
        ASSERT_FALSE(r.contains("error")) << r.dump();
        EXPECT_EQ(r["result"][0].dump().find("EMPRESA 2"), std::string::npos) << r.dump();
    }
    Json r = user.call("TdmSReportesCxC.getBalanzaResumen_Consolidado", {"", kGrupo, 2021, 6, usuario});
    Json todo = super.call("TdmSReportesCxC.getBalanzaResumen_Consolidado", {"", kGrupo, 2021, 6, superusuario});
    ASSERT_FALSE(todo.contains("error")) << todo.dump();
    // The taxpayer's row (EsCliente "SI") over its companies' documents.
    auto contribuyente = [](const Json& reply) {
        const Json& ds = reply["result"][0];
        for (size_t i = 0; i < ds["escliente"].size(); ++i)
            if (ds["escliente"][i] == "SI") {
                const Json& v = ds["saldo_final"][i];
                return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>();
            }
        return -1.0;
    };
    EXPECT_EQ(contribuyente(r), 100) << r.dump();
    EXPECT_EQ(contribuyente(todo), 350) << todo.dump();
}

// A group link gives no reach of its own, active or not: a user linked to the group and to none of its
// companies is refused; a company named beside a group the user does not reach answers that company.
TEST_F(AlcanceCxCTest, AGroupOfNoReachedCompanyIsRefused) {
    const int otro = test::addLoginUser("GRUPAL", "clave2"), inactivo = test::addLoginUser("INACTIVO", "clave3");
    test::linkGroup(otro, kGrupo);
    test::linkCompany(otro, 3);
    test::sql().exec("insert into usuarios_grupos_empresas (usuario_id, empresa_grupo_id, activo, aplicacion_id) "
                     "values ($1, $2, false, 'ZF')",
                     inactivo, kGrupo);
    test::Client grupal{server.port()}, sinActivar{server.port()};
    ASSERT_TRUE(login(grupal, "GRUPAL", "clave2"));
    ASSERT_TRUE(login(sinActivar, "INACTIVO", "clave3"));
    struct Caso {
        const char* metodo;
        Json params;
    } casos[] = {
        {"TdmSReportesCxC.obtenerDocumentosCreditoVencidos", {kGrupo, 0, 2, otro, "", "2021-06-30T00:00:00"}},
        {"TdmSReportesCxC.getAntiguedadSaldosConsFac", {kGrupo, " ", "2021-06-30T00:00:00", 30, otro}},
        {"TdmSReportesCxC.getAntiguedadSaldosConsFacCC", {kGrupo, " ", "2021-06-30T00:00:00", 30, otro}},
        {"TdmSReportesCxC.getBalanzaResumen_Consolidado", {"", kGrupo, 2021, 6, otro}},
        {"TdmSReportesCxC.getBalanzaResumenCS_Consolidado", {"", kGrupo, 2021, 6, otro}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.metodo);
        Json r = grupal.call(c.metodo, c.params);
        EXPECT_NE(r.value("error", "").find(kSinGrupo), std::string::npos) << r.dump();
        Json params = c.params;
        for (Json& p : params)
            if (p == otro) p = inactivo;
        r = sinActivar.call(c.metodo, params);
        EXPECT_NE(r.value("error", "").find(kSinGrupo), std::string::npos) << r.dump();
        // The user of A, linked to no group at all, reaches the group through A.
        for (Json& p : params)
            if (p == inactivo) p = usuario;
        EXPECT_FALSE(user.call(c.metodo, params).contains("error"));
    }
    // With a company named, the group plays no part: A's overdue charge, whatever group comes beside it.
    Json r = user.call("TdmSReportesCxC.obtenerDocumentosCreditoVencidos",
                       {kOtroGrupo, kA, 2, usuario, "", "2021-06-30T00:00:00"});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(test::column(r["result"][0], "descripcion_empresa"), "EMPRESA 1");
    r = user.call("TdmSReportesCxC.obtenerDocumentosCreditoVencidos", {kOtroGrupo, kB, 2, usuario, "", "2021-06-30T00:00:00"});
    EXPECT_NE(r.value("error", "").find(kSinB), std::string::npos) << r.dump();
}

}  // namespace
}  // namespace zf
