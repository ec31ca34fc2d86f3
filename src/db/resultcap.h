// The most memory one query result may take (setting max_result_mib): a larger one is refused whole, so
// that no single call can hold an unbounded share of the server's memory.
#pragma once
#include <cstddef>

namespace zf::db {

void setMaxResultBytes(size_t bytes);  // 0: no limit
size_t maxResultBytes();
// "El resultado de la consulta excede el tamaño máximo permitido (N MiB)".
constexpr const char* kResultTooLarge = "El resultado de la consulta excede el tamaño máximo permitido";

}  // namespace zf::db
