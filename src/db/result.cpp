/*
 * Wraps a libpq result: describes its columns, converts cells to typed values and writes whole
 * columns as JSON. The constructor reads the column metadata once; cell() parses a cell's text by
 * its type, and most typed get() reads build on it. writeColumn takes a shorter way from the text
 * to the writer and falls back to cell() for the rest. For large results, checkWritable and
 * writeColumn share an index of cells, built by whichever asks first. Copies of a Result share
 * both the libpq result and the index, whose pointers lead into it.
 */
#include "db/result.h"

#include <cstdlib>
#include <cstring>

#include "core/wire.h"
#include "db/budget.h"

namespace zf::db {

namespace {

// Results of fewer rows are written straight from libpq's cells, and so are results of more cells: their
// index would be memory the reply budget must hold beside them, and writing a list of 50,000 wide rows
// was no faster with it (0.73 s against 0.69 s) while three such lists fit in the budget where five did.
constexpr size_t kIndexedRows = 64;
// 1,048,576 cells, 16 bytes each on a 64-bit platform, so an index takes 16 MiB at most. At 50,000
// rows, 20 columns are still indexed and 21 are not.
constexpr size_t kIndexedCells = size_t(1) << 20;

// PostgreSQL's fixed numbers for its built-in types, the same on every server.
enum Oid : unsigned {
    kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25,
    kOid = 26, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083,
    kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700, kUuid = 2950
};

Column describe(PGresult* r, int i) {
    Column c;
    c.name = PQfname(r, i);
    unsigned oid = PQftype(r, i);
    int mod = PQfmod(r, i);
    switch (oid) {
        case kBool: c.kind = FieldKind::Boolean; break;
        case kInt2: c.kind = FieldKind::SmallInt; break;
        case kInt4: case kOid: c.kind = FieldKind::Integer; break;
        case kInt8: c.kind = FieldKind::LargeInt; break;
        case kFloat4: case kFloat8: c.kind = FieldKind::Float; c.precision = 15; break;
        case kNumeric:
            // PostgreSQL packs precision and scale as (precision << 16 | scale) + 4. For
            // numeric(12,2) that is 786438; less 4, the upper half gives 12 and the lower half 2.
            // A column without declared digits has -1 and takes the branch below.
            if (mod >= 4) {
                c.precision = ((mod - 4) >> 16) & 0xFFFF;
                c.scale = (mod - 4) & 0xFFFF;
            } else {
                c.precision = 32;
                c.scale = 8;
            }
            // numeric(18,4) is still BCD; numeric(19,2) and numeric(18,6) are FMTBCD, and so is a
            // numeric without declared digits, with its 32 and 8.
            c.kind = (c.precision <= 18 && c.scale <= 4) ? FieldKind::BCD : FieldKind::FMTBCD;
            break;
        case kVarchar: case kBpchar: case kChar: case kName:
            // The modifier is the declared length plus 4: varchar(40) comes as 44. A varchar
            // without a length, as many expressions return, has -1 and becomes a Memo.
            if (mod >= 4) { c.kind = FieldKind::String; c.size = mod - 4; }
            else if (oid == kChar) { c.kind = FieldKind::String; c.size = 1; }
            else if (oid == kName) { c.kind = FieldKind::String; c.size = 63; }
            else c.kind = FieldKind::Memo;
            break;
        case kDate: c.kind = FieldKind::Date; break;
        case kTime: c.kind = FieldKind::Time; break;
        case kTimestamp: case kTimestampTz: c.kind = FieldKind::TimeStamp; break;
        case kBytea: c.kind = FieldKind::Blob; break;
        case kUuid: c.kind = FieldKind::GUID; c.size = 38; break;
        default: c.kind = FieldKind::Memo; break;
    }
    return c;
}

std::string unhexBytea(const char* s) {
    size_t n = std::strlen(s);
    if (n >= 2 && s[0] == '\\' && s[1] == 'x') {
        std::string out;
        out.reserve((n - 2) / 2);
        // Setting bit 32 turns an upper-case letter into lower case, so both forms are read. In
        // "\x4a" the digits give 4 and 10, which makes the byte 0x4A.
        auto hv = [](char c) { return c <= '9' ? c - '0' : (c | 32) - 'a' + 10; };
        for (size_t i = 2; i + 1 < n; i += 2) out += char((hv(s[i]) << 4) | hv(s[i + 1]));
        return out;
    }
    size_t len = 0;
    // The older escape form, which a server may be set to send. libpq allocates the buffer, so it
    // goes back through PQfreemem once copied.
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(s), &len);
    std::string out(reinterpret_cast<char*>(raw), len);
    PQfreemem(raw);
    return out;
}

}  // namespace

void PgResultDeleter::operator()(PGresult* r) const { clearResult(r); }

// Takes ownership of r. A command that returns no rows has no fields, which leaves the columns
// empty.
Result::Result(PGresult* r) : res_(r, PgResultDeleter{}) {
    int n = PQnfields(r);
    columns_.reserve(n);
    for (int i = 0; i < n; ++i) {
        columns_.push_back(describe(r, i));
        oids_.push_back(PQftype(r, i));
    }
    rows_ = size_t(PQntuples(r));
    // Only the empty index is made here; columnCells fills it on first use, so a result that is
    // just read by get() does not pay for it. With a single column, row order and column order are
    // the same and an index would gain nothing.
    if (rows_ >= kIndexedRows && n > 1 && rows_ * size_t(n) <= kIndexedCells) index_ = std::make_shared<ColumnIndex>();
}

const Result::CellText* Result::columnCells(size_t col) const {
    if (!index_) return nullptr;
    // Copies of the result may be written by several threads; one fills the index and the others
    // wait. If the filling throws, the flag stays unset and the next call tries again.
    std::call_once(index_->made, [&] {
        PGresult* r = res_.get();
        const size_t cols = columns_.size();
        std::vector<CellText>& cells = index_->cells;
        // Charged before the memory is taken, so a refusal comes before the allocation.
        chargeBeside(r, rows_ * cols * sizeof(CellText));
        cells.resize(rows_ * cols);
        for (size_t i = 0; i < rows_; ++i)
            for (size_t c = 0; c < cols; ++c) {
                int ri = int(i), ci = int(c);
                // Column after column: with 100 rows, row 5 of column 2 is at 205. The texts are
                // not copied and stay valid as long as res_ holds the result.
                cells[c * rows_ + i] = PQgetisnull(r, ri, ci) ? CellText{nullptr, -1}
                                                              : CellText{PQgetvalue(r, ri, ci), PQgetlength(r, ri, ci)};
            }
    });
    return index_->cells.data() + col * rows_;
}

int64_t Result::affected() const {
    if (!res_) return 0;
    // Rows read one at a time carry no command tag; a statement's tag counts the rows it returns.
    if (PQresultStatus(res_.get()) == PGRES_SINGLE_TUPLE) return int64_t(rows_);
    // libpq gives an empty string for a command that counts no rows, such as a create table; that
    // reads as 0.
    const char* t = PQcmdTuples(res_.get());
    return (t && *t) ? std::atoll(t) : 0;
}

// Cells are read in the server's text form. A null gives an empty Value before the text is looked
// at, because libpq returns an empty string for it, which would otherwise pass for a real value.
Value Result::cell(size_t row, size_t col) const {
    if (isNull(row, col)) return {};
    const char* t = text(row, col);
    switch (oids_[col]) {
        case kBool: return t[0] == 't';
        case kInt2: case kInt4: return int32_t(std::atol(t));
        case kOid: return int32_t(std::strtoul(t, nullptr, 10));
        case kInt8: return int64_t(std::atoll(t));
        case kFloat4: case kFloat8: return std::strtod(t, nullptr);
        case kDate: return Date::parse(t);
        case kTimestamp: case kTimestampTz: return DateTime::parse(t);
        case kBytea: return Bytes{unhexBytea(t)};
        default: return std::string(t);  // numeric stays exact as its decimal text
    }
}

void Result::checkWritable() const {
    for (size_t col = 0; col < columns_.size(); ++col) {
        unsigned oid = oids_[col];
        if (oid != kDate && oid != kTimestamp && oid != kTimestampTz) continue;
        // Builds the index if there is to be one; writeColumn then finds it ready.
        const CellText* cells = columnCells(col);
        for (int i = 0; i < int(rows_); ++i) {
            CellText cell = cells ? cells[i]
                                  : PQgetisnull(res_.get(), i, int(col))
                                        ? CellText{nullptr, -1}
                                        : CellText{PQgetvalue(res_.get(), i, int(col)), PQgetlength(res_.get(), i, int(col))};
            if (cell.length < 0) continue;
            std::string_view t(cell.text, size_t(cell.length));
            // Relies on the ISO date style the pool asks for at login. "2024-05-01" passes;
            // "infinity" is too short, "10000-01-01" has no dash at position 4, and "0044-03-15
            // BC" fails on its ending. The length is tested first, so t[4] exists.
            bool fits = t.size() >= 10 && t[0] >= '0' && t[0] <= '9' && t[4] == '-' && !t.ends_with(" BC");
            if (!fits)
                throw Error("La fecha " + std::string(t.substr(0, 40)) + " de la columna " + columns_[col].name +
                            " está fuera de los años 1 a 9999");
        }
    }
}

// Straight from libpq's text where that text already is the wire form or is one parse away from it;
// anything of another shape, and the kinds seldom listed in bulk, go the general way through cell().
void Result::writeColumn(JsonWriter& w, size_t col) const {
    PGresult* r = res_.get();
    const int c = int(col), rows = int(rows_);
    // at() throws for a column out of range before the unchecked reads below.
    const Column& column = columns_.at(col);
    auto general = [&](int i) { zf::writeCell(w, column, cell(size_t(i), col)); };
    const CellText* cells = columnCells(col);
    // One loop for both sources, the index or libpq itself. Nulls are written here, so the
    // functions passed in get real texts; the row number is for those that fall back on general().
    auto each = [&](auto&& write) {
        if (cells) {
            for (int i = 0; i < rows; ++i) {
                if (cells[i].length < 0) w.null();
                else write(i, std::string_view(cells[i].text, size_t(cells[i].length)));
            }
            return;
        }
        for (int i = 0; i < rows; ++i) {
            if (PQgetisnull(r, i, c)) w.null();
            else write(i, std::string_view(PQgetvalue(r, i, c), size_t(PQgetlength(r, i, c))));
        }
    };
    switch (oids_[col]) {
        case kBool:
            each([&](int, std::string_view t) { w.boolean(!t.empty() && t[0] == 't'); });
            return;
        case kInt2: case kInt4: case kInt8:
            // The server's integer output is already the shortest decimal form.
            each([&](int, std::string_view t) { w.rawNumber(t); });
            return;
        case kNumeric:
            // A numeric can also be NaN, which JSON has no number for, so the text is tested
            // before it is written as it stands.
            each([&](int i, std::string_view t) { if (isDecimalText(t)) w.rawNumber(t); else general(i); });
            return;
        case kDate:
            each([&](int, std::string_view t) {
                char buf[16];
                // format returns the end of what it wrote, so the difference from buf is the
                // length.
                w.string(std::string_view(buf, size_t(Date::parse(t).format(buf) - buf)));
            });
            return;
        case kTimestamp: case kTimestampTz:
            each([&](int, std::string_view t) {
                char buf[40];
                w.string(std::string_view(buf, size_t(DateTime::parse(t).format(buf) - buf)));
            });
            return;
        // A bytea must be decoded and a float may be NaN or Infinity, so these are parsed by
        // cell(), which reads the row again; the text passed in goes unused.
        case kFloat4: case kFloat8: case kOid: case kBytea:
            each([&](int i, std::string_view) { general(i); });
            return;
        default:
            // Texts, and whatever else cell() hands over as its text.
            each([&](int, std::string_view t) { w.string(t); });
            return;
    }
}

// Does not go through cell(): a boolean reads as "True" or "False", a bytea as its decoded bytes,
// zero bytes included, and other types as the server's text. A null and an empty text both read as
// empty; isNull tells them apart.
template <> std::string Result::get<std::string>(size_t r, size_t c) const {
    if (isNull(r, c)) return {};
    if (oids_.at(c) == kBytea) return unhexBytea(text(r, c));
    if (oids_.at(c) == kBool) return text(r, c)[0] == 't' ? "True" : "False";
    return text(r, c);
}
// This and the reads below test for null first, so Value's conversions are not asked to convert an
// empty one. A null and a real 0 look the same to the caller.
template <> int32_t Result::get<int32_t>(size_t r, size_t c) const { return isNull(r, c) ? 0 : cell(r, c).asInt(); }
template <> int64_t Result::get<int64_t>(size_t r, size_t c) const { return isNull(r, c) ? 0 : cell(r, c).asInt64(); }
template <> double Result::get<double>(size_t r, size_t c) const { return isNull(r, c) ? 0.0 : cell(r, c).asDouble(); }
template <> bool Result::get<bool>(size_t r, size_t c) const { return isNull(r, c) ? false : cell(r, c).asBool(); }
// A numeric arrives here as its decimal text and not as a double, so no digits are lost before the
// conversion.
template <> Currency Result::get<Currency>(size_t r, size_t c) const {
    return isNull(r, c) ? Currency() : cell(r, c).asCurrency();
}
template <> DateTime Result::get<DateTime>(size_t r, size_t c) const {
    return isNull(r, c) ? DateTime() : cell(r, c).asDateTime();
}
template <> Date Result::get<Date>(size_t r, size_t c) const { return isNull(r, c) ? Date() : cell(r, c).asDate(); }
// Goes by way of the string read, so a bytea is decoded and any other type gives the bytes of its
// text.
template <> Bytes Result::get<Bytes>(size_t r, size_t c) const {
    return isNull(r, c) ? Bytes() : Bytes{get<std::string>(r, c)};
}
// The read that keeps null apart from zero or empty: a null comes back as an empty Value.
template <> Value Result::get<Value>(size_t r, size_t c) const { return cell(r, c); }

}  // namespace zf::db
