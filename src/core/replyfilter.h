// The rows a reply may show: while a call's results are written, each dataset's rows (nested details too)
// pass a filter on their `empresa_id`, so that a method cannot answer rows of a company its session does
// not reach, whatever key it was asked by.
#pragma once
#include <cstddef>

#include "core/value.h"

namespace zf {

class JsonWriter;

class RowFilter {
public:
    // False leaves the row out; `empresa` is the row's `empresa_id` cell.
    virtual bool keep(const Value& empresa) = 0;
    // A dataset without an `empresa_id` column, at `depth` (0: a result itself); may raise, before any of
    // it is written.
    virtual void withoutCompany(size_t depth) { (void)depth; }

protected:
    ~RowFilter() = default;
};

// Holds `filter` over what `writer` writes on this thread, for the scope's life.
class RowFilterScope {
public:
    RowFilterScope(const JsonWriter& writer, RowFilter& filter);
    ~RowFilterScope();
    RowFilterScope(const RowFilterScope&) = delete;
    RowFilterScope& operator=(const RowFilterScope&) = delete;

private:
    const JsonWriter* writer_;
    RowFilter* filter_;
    const JsonWriter* previousWriter_;
    RowFilter* previousFilter_;
};

// The filter held over `writer`, if any.
RowFilter* rowFilterFor(const JsonWriter& writer);

}  // namespace zf
