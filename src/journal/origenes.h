// The origin catalog: the codes in which the formulas of model journal-entry lines are written.
#pragma once
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/dataset.h"

namespace zf::db { class Connection; }

namespace zf::journal {

// The builders of the catalog, in catalog order; each appends its block's rows.
enum class Builder { VtaCD, VtaVU, VtaVUxPROD, CxcCD, CxcVU, EmbCD, EmbVU, EmbVUxPROD, InvCD, InvVU };

// The receivables concepts behind the CXC codes: the pair of the row-set codes, the triple of the
// single-value codes (the concept's concepto_poliza_cxc) and its name, in catalog order.
struct ConceptoCxc {
    const char* par;
    const char* triple;
    const char* nombre;
};
const std::vector<ConceptoCxc>& conceptosCxc();

// The catalog's nine columns, without rows.
TablePtr emptyOrigenes();

// Appends one builder's rows; a text longer than its column is cut to the column's width.
void appendOrigenes(Table& origenes, Builder builder);

// The journal-entry modules ("VEN", "CXC", "EMB", "INV") of an application: those whose application
// module belongs to `aplicacionId` or to the shared "JX". A blank id takes every application's when
// `blankIsEvery`, else only the shared application's. In the order read, repeats included.
std::vector<std::string> modulosPoliza(db::Connection& c, const std::string& aplicacionId, bool blankIsEvery);

// The catalog of an application's modules (a blank id: of every application), block by block.
TablePtr obtenerOrigenes(db::Connection& c, const std::string& aplicacionId);

// A formula as a person reads it: every code of the catalog that stands whole in the formula (not
// inside a longer code) is replaced by its description; a blank formula reads as empty.
class FormulaDisplay {
public:
    using Descripciones = std::unordered_map<std::string, std::string>;  // by code

    explicit FormulaDisplay(const DataSource& origenes);
    // Over the catalog obtenerOrigenes gives the application, without building its table.
    static FormulaDisplay ofApplication(db::Connection& c, const std::string& aplicacionId);

    std::string operator()(const std::string& formula) const;

private:
    explicit FormulaDisplay(std::shared_ptr<const Descripciones> d) : descripciones_(std::move(d)) {}
    std::shared_ptr<const Descripciones> descripciones_;
};

}  // namespace zf::journal
