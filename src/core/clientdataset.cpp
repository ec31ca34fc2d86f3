/*
 * Builds an in-memory table from another dataset in two passes, column definitions first and rows
 * second. The destination must be closed for the first pass, since addColumn refuses an open
 * table; the row pass opens it itself. Rows are matched to columns by name, so a column the first
 * pass left out is passed over in the second.
 */
#include "core/clientdataset.h"

namespace zf {

// Leaves the table closed, with no columns, rows or index names, which is the state addColumn
// needs.
void ReiniciaDataSet(Table& t) {
    if (t.active()) {
        t.emptyRows();
        t.close();
    }
    t.reset();
}

namespace {
// Scale is fixed at 0, so a copied decimal column keeps its precision but not its number of
// decimals. A name already present, in any letter case, raises in addColumn.
void add(Table& t, const std::string& name, FieldKind kind, int size = 0, int precision = 0) {
    t.addColumn({name, kind, size, precision, 0});
}
}  // namespace

void AgregaCampoBoolean(Table& c, const std::string& n) { add(c, n, FieldKind::Boolean); }
void AgregaCampoSmallInt(Table& c, const std::string& n) { add(c, n, FieldKind::SmallInt); }
void AgregaCampoInteger(Table& c, const std::string& n) { add(c, n, FieldKind::Integer); }
void AgregaCampoLargeInt(Table& c, const std::string& n) { add(c, n, FieldKind::LargeInt); }
void AgregaCampoCadena(Table& c, int tamanho, const std::string& n) { add(c, n, FieldKind::String, tamanho); }
void AgregaCampoMemo(Table& c, int tamanho, const std::string& n) { add(c, n, FieldKind::Memo, tamanho); }
void AgregaCampoFloat(Table& c, int p, const std::string& n) { add(c, n, FieldKind::Float, 0, p); }
void AgregaCampoBCD(Table& c, int p, const std::string& n) { add(c, n, FieldKind::BCD, 0, p); }
void AgregaCampoFMTBCD(Table& c, int p, const std::string& n) { add(c, n, FieldKind::FMTBCD, 0, p); }
void AgregaCampoFecha(Table& c, const std::string& n) { add(c, n, FieldKind::Date); }
void AgregaCampoHora(Table& c, const std::string& n) { add(c, n, FieldKind::Time); }
void AgregaCampoFechaHora(Table& c, const std::string& n) { add(c, n, FieldKind::DateTime); }
void AgregaCampoBLOB(Table& c, const std::string& n) { add(c, n, FieldKind::Blob); }
// A GUID is kept as a string field, not the GUID kind.
void AgregaCampoGUID(Table& c, int tamanho, const std::string& n) { add(c, n, FieldKind::String, tamanho); }

// The destination's old columns and rows are gone even if a later column raises. It ends closed,
// so appendRow raises until createDataSet is called.
int CopiaEstructuraClientDataSet(const DataSource* src, Table& dst) {
    if (!src) return -1;
    ReiniciaDataSet(dst);
    for (size_t i = 0; i < src->columnCount(); ++i) {
        const Column& c = src->column(i);
        switch (c.kind) {
            case FieldKind::String: AgregaCampoCadena(dst, c.size, c.name); break;
            case FieldKind::Memo:
            case FieldKind::WideString: AgregaCampoMemo(dst, c.size, c.name); break;
            case FieldKind::SmallInt: AgregaCampoSmallInt(dst, c.name); break;
            case FieldKind::Integer: AgregaCampoInteger(dst, c.name); break;
            case FieldKind::LargeInt: AgregaCampoLargeInt(dst, c.name); break;
            case FieldKind::Boolean: AgregaCampoBoolean(dst, c.name); break;
            case FieldKind::Float: AgregaCampoFloat(dst, c.precision, c.name); break;
            case FieldKind::BCD: AgregaCampoBCD(dst, c.precision, c.name); break;
            case FieldKind::FMTBCD: AgregaCampoFMTBCD(dst, c.precision, c.name); break;
            case FieldKind::Date: AgregaCampoFecha(dst, c.name); break;
            case FieldKind::Time: AgregaCampoHora(dst, c.name); break;
            case FieldKind::DateTime: AgregaCampoFechaHora(dst, c.name); break;
            case FieldKind::Blob: AgregaCampoBLOB(dst, c.name); break;
            case FieldKind::GUID: AgregaCampoGUID(dst, c.size, c.name); break;
            default: break;  // time stamps, currency, nested datasets: no counterpart
        }
    }
    return 0;
}

int CopiaDatosClientDataSet(const DataSource* src, Table* dst) {
    if (!src || !dst) return -1;
    // Only marks the table open: rows already there stay, the new ones follow them, and the
    // returned count covers both.
    dst->createDataSet();
    // Positions differ once a column is left out: with source columns A, B, C and no B here, the
    // map is 0, -1, 1. Building it once saves a name search per cell.
    std::vector<int> map(src->columnCount());
    for (size_t c = 0; c < src->columnCount(); ++c) map[c] = dst->findColumn(src->column(c).name);
    for (size_t r = 0; r < src->rowCount(); ++r) {
        size_t row = dst->appendRow();
        for (size_t c = 0; c < src->columnCount(); ++c) {
            if (map[c] < 0) continue;
            Value v = src->cell(r, c);
            // appendRow has filled the row with nulls, so a null needs no write.
            if (!v.isNull()) dst->set(row, size_t(map[c]), std::move(v));
        }
    }
    return int(dst->rowCount());
}

// The table starts empty and is left open, with the rows of this source only.
int CloneClientDataSet(const DataSource* src, Table& dst) {
    if (!src) return -1;
    ReiniciaDataSet(dst);
    CopiaEstructuraClientDataSet(src, dst);
    return CopiaDatosClientDataSet(src, &dst);
}

}  // namespace zf
