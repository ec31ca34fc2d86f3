// TdmSCuentasContables: the company's chart of ledger accounts, its indented list and its import.
#include <array>

#include "catalogs/catalogform.h"
#include "db/connection.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// Keeps one piece of state, the indentation texts, which the creation handler fills and the
// account list then reads. The handler must therefore run before obtenerCuentasContables; without
// it every level would be indented by an empty text.
class TdmSCuentasContables final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Level n (1 to 5) is indented by 6n - 5 blanks.
    void DSServerModuleCreate() {
        setCloseSession(true);
        // Level 1 gets 1 blank, level 2 gets 7 and level 5 gets 25. Counting from 1 matters, as
        // the arithmetic is unsigned and 6 * 0 - 5 would wrap to a huge length.
        for (size_t n = 1; n <= ArrIndentacion.size(); ++n) ArrIndentacion[n - 1] = std::string(6 * n - 5, ' ');
    }

    // Binds the five indentations as $2 to $6 and lets the query choose one by the account's
    // level. A level outside 1 to 5 matches no branch of the case, so its descripcion_indentada is
    // null. The "C" collation sorts the account numbers by their bytes, whatever the language of
    // the database.
    Dataset obtenerCuentasContables(int empresa_id) {
        return guarded("Error en TdmSCuentasContables.obtenerCuentasContables ", [&] {
            return dataset(R"(
                select c.*,
                       case c.nivel when 1 then $2 || c.descripcion when 2 then $3 || c.descripcion
                                    when 3 then $4 || c.descripcion when 4 then $5 || c.descripcion
                                    when 5 then $6 || c.descripcion end as descripcion_indentada
                  from cuentas_contables c
                 where c.empresa_id = $1
                 order by c.cuenta_contable_id collate "C")",
                           empresa_id, ArrIndentacion[0], ArrIndentacion[1], ArrIndentacion[2], ArrIndentacion[3],
                           ArrIndentacion[4]);
        });
    }

    // Every row goes under the company being replaced, whatever company the row names.
    void ImportaCatalogoContable(int empresa, const Dataset& catalogo) {
        guarded("Error en TdmSCuentasContables.ImportaCatalogoContable ", [&] {
            // descripcion_indentada is the column that obtenerCuentasContables adds to the table's
            // own; it is named here beside them and is not among the columns inserted below. The
            // check comes before the delete.
            requireColumnsOf(catalogo, "catalogo", "cuentas_contables", {"descripcion_indentada"});
            db::Transaction tx(db());
            // The old chart goes first, so imported accounts may reuse its numbers. A catalog with
            // no rows leaves the company without accounts.
            db().exec("delete from cuentas_contables where empresa_id = $1", empresa);
            const DataSource& t = *catalogo;
            for (size_t i = 0; i < t.rowCount(); ++i) {
                // Reads a column of the current row; it captures i by reference and so lives
                // inside the loop.
                auto f = [&](const char* col) { return t.cell(i, col); };
                db().exec(R"(
                    insert into cuentas_contables (empresa_id, cuenta_contable_id, cuenta_padre_id, descripcion,
                                                   naturaleza, nivel, ultimo_nivel, mas_niveles)
                    values ($1, $2, $3, $4, $5, $6, $7, $8))",
                          empresa, f("cuenta_contable_id"), f("cuenta_padre_id"), f("descripcion"), f("naturaleza"),
                          f("nivel"), f("ultimo_nivel"), f("mas_niveles"));
            }
            // Old and new chart change places only here; a row that fails to insert throws before
            // the commit.
            tx.commit();
        });
    }

private:
    // Index 0 holds level 1, so level n is at n - 1.
    std::array<std::string, 5> ArrIndentacion;
};

void publishSCuentasContables(rpc::Registry& r) {
    auto cuenta = rpc::Provider::make(
        "dspCuentasContables", "select * from cuentas_contables where cuenta_contable_id = :cuenta_contable_id",
        "cuentas_contables");
    // Its key is the company's: the reply keeps to the session's companies.
    cuenta->params({to::nothing("cuenta_contable_id")});
    // Two companies can use the same account number, so the key needs the company although the
    // query filters by the account alone.
    cuenta->key({"empresa_id", "cuenta_contable_id"});
    auto cuentas = rpc::Provider::make(
        "dspCuentasContablesCon", "select * from cuentas_contables where empresa_id = :empresa_id",
        "cuentas_contables");
    cuentas->params({to::company("empresa_id")});
    cuentas->key({"empresa_id", "cuenta_contable_id"});
    // onCreate ties in the handler that prepares the indentations. ExisteCCUltimoNivel differs
    // from ExisteCuentaContable only in also asking for ultimo_nivel = 'S', so an account that has
    // further levels is not found by it.
    r.module<TdmSCuentasContables>("TdmSCuentasContables")
        .onCreate(&TdmSCuentasContables::DSServerModuleCreate)
        .method("obtenerCuentasContables", &TdmSCuentasContables::obtenerCuentasContables, {to::company("empresa_id")})
        .described(describe({"ExisteCuentaContable", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("cuenta"), Arg::String}},
                             "select 1 from cuentas_contables where empresa_id = $1 and cuenta_contable_id = $2",
                             answer::found, "Error en TdmSCuentasContables.ExisteCuentaContable. "}))
        .described(describe({"ExisteCCUltimoNivel", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("cuenta"), Arg::String}}, R"(
            select 1 from cuentas_contables where empresa_id = $1 and cuenta_contable_id = $2 and ultimo_nivel = 'S')",
                             answer::found, "Error en TdmSCuentasContables.ExisteCCUltimoNivel. "}))
        .method("ImportaCatalogoContable", &TdmSCuentasContables::ImportaCatalogoContable, {to::company("empresa"), to::nothing("catalogo")})

        .provider(cuenta)
        .provider(cuentas);
}

}  // namespace zf::catalogs
