// TdmCompras: the grid of cost-sheet adjustments and its saving.
#include <cctype>
#include <vector>

#include "purchases/compras.h"

namespace zf::purchases {

namespace {

// The grid's products, by the lower-case description that names their fields.
constexpr const char* kCombustibles[] = {"magna", "premium", "diesel"};

// Works byte by byte, so "MAGNA" becomes "magna" and can match kCombustibles. The cast to unsigned
// char is needed because std::tolower is undefined for negative values, which accented bytes take
// where char is signed.
std::string minusculas(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Months count from 1, so 3 gives "MARZO"; 0, 13 and other values out of range give an empty
// string instead of reading past the array. The longest name, "SEPTIEMBRE", has 10 letters, which
// is the width of the mes_descripcion column below.
std::string obtenerMesNombre(int mes) {
    static const char* const kMeses[] = {"ENERO", "FEBRERO", "MARZO",      "ABRIL",   "MAYO",      "JUNIO",
                                         "JULIO", "AGOSTO",  "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
    return mes >= 1 && mes <= 12 ? kMeses[mes - 1] : "";
}

// A product described otherwise than magna, premium or diesel has no fields in the grid and is left out.
TablePtr TdmCompras::obtenerAjustesCedula(int empresa, int sucursal, int periodo) {
    return guarded("Error en TdmCompras.obtenerAjustesCedula. ", [&] {
        std::vector<Column> cols{{"mes", FieldKind::Integer}, {"mes_descripcion", FieldKind::String, 10}};
        // Fields are laid out fuel by fuel: producto_magna, litros_magna, importe_magna, then
        // premium and diesel. The prefix's first letter picks the type: 'p' (producto_) is an id
        // and so an integer, the other two are amounts.
        for (const char* p : kCombustibles)
            for (const char* prefijo : {"producto_", "litros_", "importe_"})
                cols.push_back({std::string(prefijo) + p, *prefijo == 'p' ? FieldKind::Integer : FieldKind::Float});
        for (const char* c : {"empresa_id", "periodo", "sucursal_id"}) cols.push_back({c, FieldKind::Integer});
        for (const char* p : kCombustibles)
            for (const char* prefijo : {"litros_real_", "importe_real_"})
                cols.push_back({std::string(prefijo) + p, FieldKind::Float});
        auto t = std::make_shared<Table>(std::move(cols));

        db::Result productos = db().query(
            "select producto_id, coalesce(descripcion, '') from productos where empresa_id = $1 order by producto_id",
            empresa);
        auto esCombustible = [](const std::string& d) {
            for (const char* p : kCombustibles)
                if (d == p) return true;
            return false;
        };
        // Twelve rows are added whether or not the year has adjustments, so the row of a month is
        // its number minus one. The second loop finds its rows by that rule.
        for (int mes = 1; mes <= 12; ++mes) {
            size_t i = t->appendRow(std::vector<Value>(t->columnCount()));
            t->set(i, "mes", mes);
            t->set(i, "mes_descripcion", obtenerMesNombre(mes));
            t->set(i, "empresa_id", empresa);
            t->set(i, "periodo", periodo);
            t->set(i, "sucursal_id", sucursal);
            for (size_t p = 0; p < productos.rowCount(); ++p) {
                std::string d = minusculas(productos.get<std::string>(p, 1));
                // Products come ordered by id, so if ids 3 and 7 are both described as "magna",
                // the field ends up holding 7.
                if (!esCombustible(d)) continue;
                t->set(i, "producto_" + d, productos.get<int>(p, 0));
                // Fields of a fuel the company sells start at 0; those of a fuel missing from its
                // catalog stay null.
                for (const char* prefijo : {"litros_", "importe_", "litros_real_", "importe_real_"})
                    t->set(i, prefijo + d, 0.0);
            }
        }
        db::Result ajustes = db().query(R"(
            select a.mes, a.producto_id, coalesce(pr.descripcion, ''), coalesce(a.litros, 0)::float8,
                   coalesce(a.importe, 0)::float8, coalesce(a.litros_real, 0)::float8, coalesce(a.importe_real, 0)::float8
              from ajustes_cedula a
              join productos pr on pr.empresa_id = a.empresa_id and pr.producto_id = a.producto_id
             where a.empresa_id = $1 and a.sucursal_id = $2 and a.periodo = $3
             order by a.mes)",
                                        empresa, sucursal, periodo);
        for (size_t a = 0; a < ajustes.rowCount(); ++a) {
            std::string d = minusculas(ajustes.get<std::string>(a, 2));
            int mes = ajustes.get<int>(a, 0);
            if (!esCombustible(d) || mes < 1 || mes > 12) continue;
            size_t i = static_cast<size_t>(mes - 1);
            Value producto = t->cell(i, "producto_" + d);
            // An adjustment counts just for the product id shown in the grid. With 7 in
            // producto_magna, one saved for product 3 is skipped even though its description is
            // the same.
            if (producto.isNull() || producto.asInt() != ajustes.get<int>(a, 1)) continue;
            t->set(i, "litros_" + d, ajustes.get<double>(a, 3));
            t->set(i, "importe_" + d, ajustes.get<double>(a, 4));
            t->set(i, "litros_real_" + d, ajustes.get<double>(a, 5));
            t->set(i, "importe_real_" + d, ajustes.get<double>(a, 6));
        }
        return t;
    });
}

// Saves of one company, branch and year run one after the other, so two saves never leave the year twice.
void TdmCompras::GuardaAjustes(const Dataset& ds) {
    guarded("Error en TdmCompras.GuardaAjustes. ", [&] {
        // The current row's company, branch and year name the set that is locked and deleted,
        // while the inserts take the keys of their own rows. The grid must therefore hold a single
        // company, branch and year, as obtenerAjustesCedula fills it.
        size_t h = currentRow(*ds);
        Value empresa = ds->cell(h, "empresa_id"), sucursal = ds->cell(h, "sucursal_id"),
              periodo = ds->cell(h, "periodo");
        db::Transaction tx(db());
        // The lock comes before the delete because a delete can't see rows another save has
        // inserted but not committed. It ends with the transaction. The slashes keep keys such as
        // 1/23 and 12/3 apart, and a hash collision would merely make two unrelated saves wait.
        db().exec("select pg_advisory_xact_lock(hashtext('ajustes_cedula'), hashtext($1::text || '/' || $2::text || '/' || $3::text))",
                  empresa, sucursal, periodo);
        db().exec("delete from ajustes_cedula where empresa_id = $1 and sucursal_id = $2 and periodo = $3", empresa,
                  sucursal, periodo);
        for (size_t i = 0; i < ds->rowCount(); ++i)
            for (const char* p : kCombustibles) {
                // Joins prefix and fuel into a field name, such as "litros_diesel". A full grid
                // sends 12 x 3 = 36 rows, those with zero amounts included.
                auto c = [&](const char* prefijo) { return ds->cell(i, std::string(prefijo) + p); };
                db().exec(R"(
                    insert into ajustes_cedula (empresa_id, sucursal_id, periodo, mes, producto_id, litros, importe,
                                                litros_real, importe_real)
                    values ($1, $2, $3, $4, $5, $6, $7, $8, $9))",
                          ds->cell(i, "empresa_id"), ds->cell(i, "sucursal_id"), ds->cell(i, "periodo"),
                          ds->cell(i, "mes"), c("producto_"), c("litros_"), c("importe_"), c("litros_real_"),
                          c("importe_real_"));
            }
        tx.commit();
    });
}

}  // namespace zf::purchases
