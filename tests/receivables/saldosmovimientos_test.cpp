#include "fixtures.h"

namespace zf {
namespace {

// The monthly balances kept from movements written many at a time: after every statement the rows equal
// what summing the movements afresh gives.
class SaldosMovimientosTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::saldosBase();
        auto m = test::saldosMarzo();
        documento = m.febrero;
        antes = todas();
    }
    // Every balance row of company 1, customer by customer.
    static std::string todas() {
        return test::filasSaldos(1, 10) + " / " + test::filasSaldos(1, 11) + " / " + test::filasSaldos(1, 12);
    }
    // The same rows summed from the movements, as a rebuild sums them, in the same form.
    static std::string sumadas() {
        std::string r;
        for (int cliente : {10, 11, 12}) {
            if (!r.empty()) r += " / ";
            r += test::sql().value<std::string>(R"(
                select coalesce(string_agg(concat_ws('|', anio || '/' || mes, coalesce(sucursal_id::text, '-'),
                                                     coalesce(rama::text, '-'), acumulado, cargos, abonos), '; '
                                           order by anio, mes, sucursal_id, acumulado desc, rama nulls first), '')
                  from (select extract(year from coalesce(fecha_documento, fecha)) as anio,
                               extract(month from coalesce(fecha_documento, fecha)) as mes, sucursal_id,
                               case when grouping(cliente_sucursal_id) = 0 then cliente_sucursal_id end as rama,
                               case when grouping(cliente_sucursal_id) = 1 then 'S' else 'N' end as acumulado,
                               sum(coalesce(cargos, 0)) as cargos, sum(coalesce(abonos, 0)) as abonos
                          from documentos_movtos
                         where empresa_id = 1 and cliente_id = $1 and coalesce(fecha_documento, fecha) is not null
                           and coalesce(tipo_movto, '') not in ('APLIC', 'APLDE', 'ERROR')
                         group by grouping sets ((1, 2, 3), (1, 2, 3, cliente_sucursal_id))
                        having sum(coalesce(cargos, 0)) <> 0 or sum(coalesce(abonos, 0)) <> 0) s)",
                                                cliente);
        }
        return r;
    }
    int documento = 0;
    std::string antes;
};

TEST_F(SaldosMovimientosTest, ManyMovementsOfSeveralCustomersAndMonthsInOneStatement) {
    // 600 movements of three customers over three months, two station branches and three customer
    // branches, counted and uncounted kinds, zero rows and rows without a date among them.
    test::sql().exec(R"(
        insert into documentos_movtos (documento_cxc_id, cliente_id, cliente_sucursal_id, empresa_id, fecha,
                                       fecha_documento, cargos, abonos, tipo_movto, sucursal_id, borrar)
        select $1, 10 + n % 3, case n % 4 when 0 then null else n % 3 end, 1, date '2021-02-01' + n % 80,
               case when n % 7 = 0 then null else date '2021-02-01' + n % 85 end,
               case when n % 5 = 0 then 0 else n % 13 end, case when n % 2 = 0 then n % 11 else 0 end,
               case n % 9 when 0 then 'APLIC' when 1 then 'ERROR' when 2 then 'DOCCP' when 3 then null else 'ABOCP' end,
               case when n % 6 = 0 then null else 1 + n % 2 end, true
          from generate_series(1, 600) n)",
                     documento);
    std::string tras = todas();
    EXPECT_NE(tras, antes);
    EXPECT_EQ(tras, sumadas());
    EXPECT_EQ(test::count("select count(*) from clientes_saldos where empresa_id = 1 and cliente_id = 12 "
                          "and anio = 2021 and mes = 4 and acumulado = 'S'"),
              2);

    // Each step rewrites many of them at once and leaves the rows as summed afresh.
    const char* pasos[] = {
        // moved to the next month and to another customer
        "update documentos_movtos set fecha_documento = fecha_documento + 31, cliente_id = 10 + (cliente_id - 9) % 3 "
        "where borrar and docto_movto_id % 2 = 0",
        // figures and kinds changed: counted become uncounted and back, some go to zero
        "update documentos_movtos set cargos = case when cargos > 6 then 0 else cargos * 2 end, "
        "tipo_movto = case tipo_movto when 'ERROR' then 'DOCCP' when 'DOCCP' then 'APLDE' else tipo_movto end "
        "where borrar and docto_movto_id % 3 <> 0",
        // station and customer branches swapped, a date given to the rows without one
        "update documentos_movtos set sucursal_id = 3 - coalesce(sucursal_id, 2), "
        "cliente_sucursal_id = nullif((coalesce(cliente_sucursal_id, 0) + 1) % 3, 0), "
        "fecha = coalesce(fecha_documento, fecha), fecha_documento = coalesce(fecha_documento, fecha) where borrar",
        // the rows of one customer and month go
        "delete from documentos_movtos where borrar and cliente_id = 11 and extract(month from fecha_documento) = 3",
    };
    for (const char* paso : pasos) {
        test::sql().exec(paso);
        EXPECT_EQ(todas(), sumadas()) << paso;
    }
    // The rebuild of every month finds nothing to mend.
    std::string kept = todas();
    test::sql().exec("select recrear_saldos(1, c, 2021, m) from generate_series(10, 12) c, generate_series(1, 12) m");
    EXPECT_EQ(todas(), kept);
    // Deleting all of them leaves the rows as they were, the emptied ones gone.
    test::sql().exec("delete from documentos_movtos where borrar");
    EXPECT_EQ(todas(), antes);
    EXPECT_EQ(test::count("select count(*) from clientes_saldos where empresa_id = 1 and cliente_id in (11, 12)"), 0);
}

TEST_F(SaldosMovimientosTest, AChangeThatLeavesTheFiguresAloneRewritesNoRow) {
    test::sql().exec("insert into documentos_movtos (documento_cxc_id, cliente_id, cliente_sucursal_id, empresa_id, "
                     "fecha, fecha_documento, cargos, abonos, tipo_movto, sucursal_id) "
                     "select $1, 10, 1, 1, '2021-04-02', '2021-04-02', n, 0, 'DOCCP', 1 from generate_series(1, 3) n",
                     documento);
    auto versiones = [] {
        return test::sql().value<std::string>("select string_agg(ctid::text, ',' order by ctid) from clientes_saldos");
    };
    std::string v = versiones();
    // The columns the balances do not read, and a date moved within its month.
    test::sql().exec("update documentos_movtos set saldo_documento = 5, mod_manual = 'S', fecha = fecha + 1, "
                     "fecha_documento = case when fecha_documento = '2021-04-02' then date '2021-04-20' "
                     "else fecha_documento end where empresa_id = 1");
    EXPECT_EQ(versiones(), v);
    EXPECT_EQ(todas(), sumadas());
    test::sql().exec("update documentos_movtos set cargos = cargos + 1 where fecha_documento = '2021-04-20'");
    EXPECT_NE(versiones(), v);
    EXPECT_NE(test::filasSaldos(1, 10).find("2021/4|1|-|S|9.00|0.00; 2021/4|1|1|N|9.00|0.00"), std::string::npos)
        << test::filasSaldos(1, 10);
}

TEST_F(SaldosMovimientosTest, ManyDocumentsInOneStatementKeepTheirMovementsAndTheMonths) {
    // 300 documents of three customers over three months in one statement, charges and credits, some
    // cancelled or replaced from the start.
    test::sql().exec(R"(
        insert into documentos_cxc (empresa_id, cliente_id, cliente_sucursal_id, sucursal_id, fecha, tipo, importe,
                                    saldo, estatus, docto_actual, referencia)
        select 1, 10 + n % 3, 1 + n % 2, 1, date '2021-04-01' + n % 90, case when n % 4 = 0 then 'A' else 'C' end,
               10 + n, 10 + n, case when n % 25 = 0 then 'CAN' else 'IMP' end,
               case when n % 30 = 0 then 'N' else 'S' end, 'LOTE'
          from generate_series(1, 300) n)");
    auto descuadrados = [] {
        return test::count(R"(
            select count(*) from documentos_cxc d
             where d.referencia = 'LOTE'
               and documentos_cxc_saldo_abierto(d) <> (select coalesce(sum(m.cargos - m.abonos), 0)
                                                         from documentos_movtos m
                                                        where m.documento_cxc_id = d.documento_cxc_id))");
    };
    auto movimientos = [] {
        return test::count("select count(*) from documentos_movtos m join documentos_cxc d using (documento_cxc_id) "
                           "where d.referencia = 'LOTE'");
    };
    EXPECT_EQ(movimientos(), 300);
    EXPECT_EQ(descuadrados(), 0);
    EXPECT_EQ(todas(), sumadas());
    // One statement changes the balance of some (paid in part, cancelled, back in force) on their movement
    // dates and leaves the rest alone: one movement more for each changed one, none for the others.
    test::sql().exec(R"(
        update documentos_cxc
           set saldo = case when documento_cxc_id % 3 = 0 then saldo - 5 else saldo end,
               estatus = case when documento_cxc_id % 7 = 0 then 'CAN' when estatus = 'CAN' then 'IMP' else estatus end,
               fecha_movto = fecha + 40, descripcion = 'X'
         where referencia = 'LOTE')");
    const int64_t cambiados = test::count(R"(
        select count(*) from documentos_cxc d
         where d.referencia = 'LOTE' and (select count(*) from documentos_movtos m
                                           where m.documento_cxc_id = d.documento_cxc_id) = 2)");
    EXPECT_GT(cambiados, 100);
    EXPECT_EQ(movimientos(), 300 + cambiados);
    EXPECT_EQ(descuadrados(), 0);
    EXPECT_EQ(todas(), sumadas());
}

}  // namespace
}  // namespace zf
