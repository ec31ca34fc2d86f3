// Every figure column of the money tables is stated once, at its column's width, by the declarations
// every writer of those tables holds: a column added to a table and left unstated fails here.
#include <set>

#include "core/cantidades.h"
#include "testing.h"

namespace zf {
namespace {

// The settlements and their lines, deposits, cash cuts, receivable documents, invoices and their lines,
// credit notes, payables documents, purchase invoices and delivery notes, warehouse entries and exits,
// orders and requisitions, with their lines.
const char* const kTablasDinero[] = {
    "liquidaciones", "liquidaciones_productos", "liquidaciones_otros_productos", "liquidaciones_ventas",
    "liquidaciones_pagos", "depositos", "corte_caja", "documentos_cxc", "facturas_clientes",
    "facturas_clientes_detalle", "facturas_clientes_documentos", "facturas_globales", "facturas_globales_detalle",
    "facturas_general", "facturas_general_detalle", "notas_credito", "notas_credito_detalle", "emb_documentos",
    "facturas_compras", "facturas_compras_det", "remisiones_compras", "remisiones_compras_det",
    "inventarios.inv_entradas_almacen", "inventarios.inv_entradas_almacen_detalle", "inventarios.inv_salidas_almacen",
    "inventarios.inv_salidas_almacen_detalle", "inventarios.inv_ordenes_compra", "inventarios.inv_ordenes_compra_det",
    "inventarios.inv_requisiciones", "inventarios.inv_requisiciones_det", "inventarios.inv_requisiciones_servicios",
    "inventarios.inv_requisiciones_servicios_det", "inventarios.inv_pedidos", "inventarios.inv_pedidos_det",
    "inventarios.inv_notas_credito", "inventarios.inv_notas_credito_detalle",
};

TEST(CifrasTablasTest, EveryFigureColumnOfTheMoneyTablesIsStatedAtItsWidth) {
    for (const char* tabla : kTablasDinero) {
        SCOPED_TRACE(tabla);
        const std::string nombre = tabla;
        const size_t punto = nombre.find('.');
        const std::string esquema = punto == std::string::npos ? "public" : nombre.substr(0, punto);
        const std::string sola = punto == std::string::npos ? nombre : nombre.substr(punto + 1);
        ASSERT_EQ(test::sql().value<int64_t>("select count(*) from information_schema.tables where table_schema = $1 "
                                             "and table_name = $2", esquema, sola),
                  1);
        db::Result cols = test::sql().query(R"(
            select column_name::text, data_type::text, coalesce(numeric_precision, 0)::integer,
                   coalesce(numeric_scale, 0)::integer, (numeric_precision is null)
              from information_schema.columns
             where table_schema = $1 and table_name = $2 order by ordinal_position)", esquema, sola);
        const std::vector<cantidades::Cifra>* cifras = cantidades::deTabla(tabla);
        std::set<std::string> todas;
        for (size_t i = 0; i < cols.rowCount(); ++i) {
            const std::string columna = cols.get<std::string>(i, 0), tipo = cols.get<std::string>(i, 1);
            todas.insert(columna);
            if (tipo != "numeric" && tipo != "double precision" && tipo != "real") continue;
            const cantidades::Cifra* f = nullptr;
            for (size_t k = 0; cifras && k < cifras->size(); ++k)
                if ((*cifras)[k].columna == columna) f = &(*cifras)[k];
            if (!f) {
                ADD_FAILURE() << "sin declarar: " << tabla << "." << columna;
                continue;
            }
            if (tipo != "numeric") continue;
            // A column of no declared width may be held to the width of what it becomes (an order's figures
            // to its entry's); a declared one is stated at its own.
            if (cols.get<bool>(i, 4)) {
                EXPECT_LE(f->col.precision - f->col.escala, 131072) << tabla << "." << columna;
                continue;
            }
            EXPECT_EQ(f->col.precision - f->col.escala, cols.get<int>(i, 2) - cols.get<int>(i, 3))
                << tabla << "." << columna;
            EXPECT_EQ(f->col.escala, cols.get<int>(i, 3)) << tabla << "." << columna;
        }
        // And nothing is stated of a column the table lacks.
        for (size_t k = 0; cifras && k < cifras->size(); ++k)
            EXPECT_TRUE(todas.count((*cifras)[k].columna)) << "no existe: " << tabla << "." << (*cifras)[k].columna;
    }
}

}  // namespace
}  // namespace zf
