// The refusal of a value of the wrong kind, saying what arrived: "se esperaba un valor de tipo Integer y
// llegó un texto: "7"".
#pragma once
#include "core/wire.h"

namespace zf::rpc {

std::string wrongKindText(const char* want, const Json& got);
[[noreturn]] void wrongKind(const char* want, const Json& got);

}  // namespace zf::rpc
