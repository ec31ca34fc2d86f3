// The client's further filter of the inventory document lists (`condicion_datos`), applied over the
// finished list: "AND <column> <op> <literal>" repeated (docs/protocol.md).
#pragma once
#include <string>
#include <string_view>

#include "core/dataset.h"
#include "db/connection.h"

namespace zf::inventory {

// The rows of `lista` (its parameters `params`) that meet `condicion`, in the order `orden` (result
// columns, "" for none). A column must be one of the list's own result; every literal is bound. A
// condition out of the notation raises before the list runs.
Dataset listaFiltrada(db::Connection& c, const std::string& lista, std::string_view orden, db::Params params,
                      std::string_view condicion);

}  // namespace zf::inventory
