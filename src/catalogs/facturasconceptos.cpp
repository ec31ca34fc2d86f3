// TdmFacturasConceptos: purchase invoice concepts, their next id and the search by a free text.
#include "catalogs/catalogform.h"
#include "core/generalutils.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

namespace {

// Counts UTF-8 characters, not bytes: a continuation byte has the bits 10xxxxxx, so masking with
// 0xC0 gives 0x80 and it is not counted. "año" takes 4 bytes but counts 3, and so stays under the
// search's limit of more than 3, which its size() would pass.
size_t caracteres(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

class TdmFacturasConceptos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The whole text first; then its words from the last to the first, those over 3 characters, as
    // case-sensitive patterns in which the word's own "%" and "_" are wildcards too.
    void BuscaConceptoXDescripcion(int empresa, const std::string& concepto, int& ConceptoId,
                                   std::string& ConceptoDescripcion) {
        guarded("Error en TdmFacturasConceptos.BuscaConceptoXDescripcion ", [&] {
            // Both outputs are cleared before any query, so a search that finds nothing returns id
            // 0 and an empty description whatever the caller passed in.
            ConceptoId = 0;
            ConceptoDescripcion.clear();
            // Runs one attempt among the company's active concepts and fills the outputs on a hit;
            // with several matches the lowest id wins. condicion is pasted into the SQL and must
            // be fixed text from this method, while the searched text travels as $2.
            auto primero = [&](const char* condicion, const std::string& texto) {
                auto r = db().query(std::string(R"(
                    select factura_concepto_id, descripcion from facturas_conceptos
                     where empresa_id = $1 and estatus = 'AC' and )") +
                                        condicion + " order by factura_concepto_id limit 1",
                                    empresa, texto);
                // An id of zero or less counts as no match, because 0 is how the caller is told
                // that nothing was found.
                if (r.rowCount() == 0 || r.get<int32_t>(0, 0) <= 0) return false;
                ConceptoId = r.get<int32_t>(0, 0);
                ConceptoDescripcion = r.get<std::string>(0, 1);
                return true;
            };
            if (primero("descripcion = $2", concepto)) return;
            std::vector<std::string> palabras;
            ParseDelimited(palabras, concepto, " ");
            // For "Renta de oficina" the attempts are "oficina" and then "Renta"; "de" has 2
            // characters and is passed over, as is an empty piece. The first word that matches
            // ends the search, so later words of the text take precedence over earlier ones.
            for (auto it = palabras.rbegin(); it != palabras.rend(); ++it)
                if (caracteres(*it) > 3 && primero("descripcion like '%' || $2::text || '%'", *it)) return;
        });
    }
};

void publishFacturasConceptos(rpc::Registry& r) {
    auto conceptos = rpc::Provider::make(
        "dspFacturasConceptos",
        "select * from facturas_conceptos where factura_concepto_id = :factura_concepto_id and empresa_id = :empresa_id",
        "facturas_conceptos");
    conceptos->params({to::nothing("factura_concepto_id"), to::company("empresa_id")});
    // Both columns are needed: getNextId numbers concepts within a company, starting at 1 for one
    // that has none, so two companies can hold the same factura_concepto_id.
    conceptos->key({"empresa_id", "factura_concepto_id"});
    r.module<TdmFacturasConceptos>("TdmFacturasConceptos")
        .closeSessionOnCreate()
        .described(describe({"obtenerFacturasConceptos", {{to::company("empresa_id"), Arg::Integer}},
                             "select * from facturas_conceptos where empresa_id = $1 order by factura_concepto_id",
                             answer::rows, "Error en TdmFacturasConceptos.obtenerFacturasConceptos "}))
        // Not reserved: two clients adding concepts at once may be given the same id.
        .described(describe({"getNextId", {{to::company("empresa"), Arg::Integer}},
                             "select coalesce(max(factura_concepto_id), 0) + 1 from facturas_conceptos where empresa_id = $1",
                             answer::integer(1), "Error en TdmFacturasConceptos.getNextId "}))
        .method("BuscaConceptoXDescripcion", &TdmFacturasConceptos::BuscaConceptoXDescripcion,
                {to::company("empresa"), to::nothing("concepto"), "ConceptoId", "ConceptoDescripcion"})

        .provider(conceptos);
}

}  // namespace zf::catalogs
