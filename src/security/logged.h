// A method's start, end and failure, reported to its module's logging hook.
#pragma once
#include <exception>
#include <string_view>
#include <type_traits>

#include "rpc/module.h"

namespace zf::security {

// Runs `body` guarded by the method's `prefix` between "Inicia" and "Finaliza" of `proceso`;
// a failure is reported as "Excepción" with its text and raised again.
template <class F>
auto logged(rpc::ServerModule& m, std::string_view proceso, int usuario, std::string_view prefix, F&& body)
    -> decltype(body()) {
    m.log("Inicia", proceso, "", usuario);
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            m.guarded(prefix, body);
            m.log("Finaliza", proceso, "", usuario);
        } else {
            auto r = m.guarded(prefix, body);
            m.log("Finaliza", proceso, "", usuario);
            return r;
        }
    } catch (const std::exception& e) {
        m.log("Excepción", proceso, e.what(), usuario);
        throw;
    }
}

}  // namespace zf::security
