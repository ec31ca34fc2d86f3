// TdmImportExcel: states, municipalities or postal codes taken from the rows of a spreadsheet.
#include <unordered_set>

#include "catalogs/geografico.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

class TdmImportExcel final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // All rows or none, in one transaction; returns how many were inserted.
    int GuardarImportados(const Dataset& Entrada, const std::string& Origen, int UsuarioID) {
        return guarded("Error en TdmImportExcel.GuardarImportados ", [&] {
            // An unknown origin returns 0 before the data set is looked at, so it raises no error
            // even when Entrada is null.
            if (Origen != "EF" && Origen != "MP" && Origen != "CP") return 0;
            if (!Entrada) throw Error("No se recibió el conjunto de datos a importar.");
            // The columns are checked by origin before the transaction opens, and the lookups by
            // name below depend on them being present.
            requireKnownColumns(Entrada, "Entrada",
                                Origen == "EF"   ? std::vector<std::string_view>{"IDEntidad", "EFNameE"}
                                : Origen == "MP" ? std::vector<std::string_view>{"IDMunicipio", "Municipio", "IDEntidad"}
                                                 : std::vector<std::string_view>{"Codigo", "IDMunicipio", "IDEntidad"});
            const DataSource& ds = *Entrada;
            db::Transaction tx(db());
            int64_t n = 0;
            if (Origen == "EF") {
                size_t id = ds.columnIndex("IDEntidad"), nombre = ds.columnIndex("EFNameE");
                std::vector<EntidadNueva> filas;
                // Cells are passed on as they are, nulls included, and a repeated state key is not
                // filtered out: it fails the insert and with it the whole import. The same holds
                // for municipalities, unlike postal codes.
                for (size_t i = 0; i < ds.rowCount(); ++i) filas.push_back({ds.cell(i, id), ds.cell(i, nombre)});
                n = agregarEntidades(db(), filas, UsuarioID);
            } else if (Origen == "MP") {
                size_t id = ds.columnIndex("IDMunicipio"), nombre = ds.columnIndex("Municipio"),
                       entidad = ds.columnIndex("IDEntidad");
                std::vector<MunicipioNuevo> filas;
                for (size_t i = 0; i < ds.rowCount(); ++i)
                    filas.push_back({ds.cell(i, id), ds.cell(i, nombre), ds.cell(i, entidad)});
                n = agregarMunicipios(db(), filas, UsuarioID);
            } else {
                size_t codigo = ds.columnIndex("Codigo"), municipio = ds.columnIndex("IDMunicipio"),
                       entidad = ds.columnIndex("IDEntidad");
                // A code met before in the same sheet is skipped, whatever place its row names.
                std::unordered_set<std::string> vistos;
                std::vector<CodigoNuevo> filas;
                for (size_t i = 0; i < ds.rowCount(); ++i) {
                    std::string cp = ds.cell(i, codigo).asString();
                    // insert reports false for a code already met, so the first row of each code
                    // wins. Codes "01000", "01000", "", "01010" leave two rows to insert; an empty
                    // code is dropped even the first time.
                    if (!vistos.insert(cp).second || cp.empty()) continue;
                    // The sheet has no country column, so every code is placed in country 1, the
                    // country that agregarMunicipios and agregarEntidades also write.
                    filas.push_back({cp, ds.cell(i, municipio), ds.cell(i, entidad), 1});
                }
                // With true, places already stored are skipped, so the result can be lower than
                // the number of rows collected: importing the same sheet twice returns 0 the
                // second time.
                n = agregarCodigos(db(), filas, UsuarioID, true);
            }
            tx.commit();
            return int(n);
        });
    }
};

// The provider is an in-memory one, with no select or table behind it; rows reach the catalogs
// only through GuardarImportados.
void publishImportExcel(rpc::Registry& r) {
    r.module<TdmImportExcel>("TdmImportExcel")
        .method("GuardarImportados", &TdmImportExcel::GuardarImportados, {to::nothing("Entrada"), to::nothing("Origen"), to::nothing("UsuarioID")})
        .provider(rpc::Provider::inMemory("dspExcelGeografico"));
}

}  // namespace zf::catalogs
