/*
 * Runs the SQL condition built by security::userBranchFilter against a real database and compares
 * the branch ids that come back. The condition is joined into a query limited to one company, and
 * each case binds a branch, a user and an application to it, so the cases show which of the three
 * rules wins.
 */
#include "security/userbranchfilter.h"

#include "testing.h"

namespace zf {
namespace {

TEST(UserBranchFilterTest, GivenBranchElseSuperuserElseLinkedBranches) {
    auto& s = test::sql();
    s.exec("insert into sucursales (sucursal_id, empresa_id, nombre) values (10, 1, 'A'), (11, 1, 'B'), (12, 1, 'C'), (20, 2, 'D')");
    s.exec(R"(insert into usuarios (usuario_id, clave) values
              (1, 'SUPERUSER'), (2, 'ana'), (3, 'superuser'), (4, 'SUPERUSER '))");
    s.exec(R"(insert into usuarios_sucursales values (2, 1, 11, 'ZF'), (2, 1, 12, 'OV'), (2, 2, 20, 'ZF'),
              (3, 1, 10, 'ZF'))");
    // The numbers are placeholder positions, not ids: sucursal 2 is bound as $2, so the query's
    // arguments must come as company, branch, user, application.
    std::string byApp = "select s.sucursal_id from sucursales s where s.empresa_id = $1 and " +
                        security::userBranchFilter("s.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 4}) +
                        " order by 1";
    std::string anyApp = "select s.sucursal_id from sucursales s where s.empresa_id = $1 and " +
                         security::userBranchFilter("s.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3}) +
                         " order by 1";
    auto ids = [](const db::Result& r) {
        std::vector<int> v;
        for (size_t i = 0; i < r.rowCount(); ++i) v.push_back(r.get<int>(i, 0));
        return v;
    };
    struct Case {
        int sucursal, usuario;
        const char* app;
        std::vector<int> want;
    } cases[] = {
        {12, 2, "ZF", {12}},           // a given branch, linked or not
        {0, 1, "ZF", {10, 11, 12}},    // the superuser: every branch of the company
        {0, 2, "ZF", {11}},            // the user's branches of the company and application
        {0, 2, "OV", {12}},
        {0, 2, "XX", {}},
        {0, 3, "ZF", {10}},            // the key comparison is exact
        {0, 4, "ZF", {}},
        {0, 99, "ZF", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(s.query(byApp, 1, c.sucursal, c.usuario, std::string(c.app))), c.want)
            << c.sucursal << "/" << c.usuario << "/" << c.app;
    // With no aplicacion the query takes three arguments and user 2's links count whatever their
    // application: 11 (ZF) and 12 (OV). Branch 20 belongs to company 2 and stays out.
    EXPECT_EQ(ids(s.query(anyApp, 1, 0, 2)), (std::vector<int>{11, 12}));
}

}  // namespace
}  // namespace zf
