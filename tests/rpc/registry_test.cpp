/*
 * Checks the names, kinds and modes that the registry keeps for the parameters of its published
 * methods. One test walks all the methods for completeness, a second turns chosen methods into
 * text with describe and compares that with literals, and a third calls the function that reads a
 * parameter's declaration directly.
 */
#include <set>

#include "testing.h"

namespace zf {
namespace {

using Mode = rpc::Param::Mode;

// Gives a method's parameters as one line, in declaration order. An input named empresa of kind
// integer and an output named importe of kind double give "empresa: integer; out importe: double";
// an input has no mode word.
std::string describe(const rpc::Method& m) {
    std::string s;
    for (const auto& p : m.params) {
        // The separator goes before each parameter but the first, so a method without parameters
        // gives an empty string.
        if (!s.empty()) s += "; ";
        if (p.mode == Mode::Out) s += "out ";
        if (p.mode == Mode::Var) s += "var ";
        s += p.name + ": " + p.kind;
    }
    return s;
}

// Every published method carries one named, typed parameter per place it takes, each name once.
TEST(Registry, EveryPublishedMethodNamesEachParameter) {
    auto r = test::registry();
    // Counted so that the test cannot pass by looping over an empty or nearly empty registry.
    size_t methods = 0;
    for (const std::string& name : r->classNames()) {
        const rpc::ClassEntry* c = r->find(name);
        for (const auto& [key, m] : c->methods) {
            ++methods;
            const std::string call = c->name + "." + m.name;
            // A mismatch stops the test here, since the names checked below would no longer line
            // up with the places.
            ASSERT_EQ(m.params.size(), m.arity) << call;
            std::set<std::string> seen;
            for (const auto& p : m.params) {
                EXPECT_FALSE(p.name.empty()) << call;
                EXPECT_FALSE(p.kind.empty()) << call << " " << p.name;
                // Compared in lower case, so "Total" and "total" in one method count as a repeat.
                // The second member of insert's result is false when the name was already there.
                EXPECT_TRUE(seen.insert(toLower(p.name)).second) << call << " repeats " << p.name;
            }
        }
    }
    EXPECT_GT(methods, 1000u);
}

// Coded, described and generated methods alike, as their declarations give them.
TEST(Registry, DescriptionsFollowTheDeclarations) {
    struct Case {
        const char* call;
        const char* expected;
    } cases[] = {
        {"TdmBancos.tieneCuentasBancarias", "empresaId: integer; bancoId: integer"},
        {"TdmBancos.obtenerBancosSinEmpresa", ""},
        {"TdmBancos.DSServerModuleCreate", "Sender: object"},
        {"TdmFletesVigencias.obtenerUltimaFechaVigencia", "empresa: integer; sucursal: integer; out importe: double"},
        {"TdmRelacionesInv.obtienereqcompra", "empresa: integer; documento_id: integer; out titulo: string"},
        {"TdmRelacionesInv.reqcompras_xentrada",
         "empresa: integer; entrada_almacen_id: integer; out titulo: string"},
        {"TdmSParametros.guardarParametrosEmpresa", "parametros: dataset; usuario: integer"},
        {"TdmTratamientosFiscales.obtenerTratamientosFiscalesNoElegidos", "elegidos: string"},
        {"TdmEquivalenciasQ7.ActualizaSucursal",
         "empresa_id: integer; sucursal_id: integer; sucursal_q7: integer; pto_vta_q7: integer"},
    };
    auto r = test::registry();
    for (const auto& c : cases) {
        std::string s(c.call);
        // Splits at the first dot: "TdmBancos.tieneCuentasBancarias" gives the class "TdmBancos"
        // and the method "tieneCuentasBancarias".
        const rpc::ClassEntry* cls = r->find(s.substr(0, s.find('.')));
        ASSERT_NE(cls, nullptr) << c.call;
        const rpc::Method* m = cls->find(s.substr(s.find('.') + 1));
        ASSERT_NE(m, nullptr) << c.call;
        EXPECT_EQ(describe(*m), c.expected) << c.call;
    }
}

// A name written "var x" marks a parameter read and written back; only a reference may be one.
TEST(Registry, VarParametersAreMarkedOnReferencesOnly) {
    // The last argument says whether the parameter is a reference. The prefix "var " sets the mode
    // and is cut from the stored name.
    rpc::Param v = rpc::detail::param("var total", "double", true);
    EXPECT_EQ(v.name, "total");
    EXPECT_EQ(v.mode, Mode::Var);
    // Without the prefix the reference alone decides: true gives Out, false gives In.
    EXPECT_EQ(rpc::detail::param("total", "double", true).mode, Mode::Out);
    EXPECT_EQ(rpc::detail::param("total", "double", false).mode, Mode::In);
    // A bad declaration throws at registration, so it surfaces before any client calls the method.
    EXPECT_THROW(rpc::detail::param("var total", "double", false), std::logic_error);
    EXPECT_THROW(rpc::detail::param("", "double", false), std::logic_error);
}

}  // namespace
}  // namespace zf
