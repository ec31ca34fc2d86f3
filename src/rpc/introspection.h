// The server's own description of what it publishes, for a logged-in session: the classes, each
// method's parameters in order (name, kind, in/out/var) and each class's providers.
#pragma once
#include <string>
#include <string_view>

#include "rpc/registry.h"

namespace zf::db { class Pool; }

namespace zf::rpc {

// The pseudo-class the description is called on ("Registry.list", "Registry.describe").
bool isIntrospection(std::string_view className);
// Registry.list [Class]: every class with its method count and providers, or one class whole;
// Registry.describe Class.method: one method; Class.provider: one provider, its served columns read from
// the database through `pool` (left out without one). Raises with the text of a refused call.
Json introspect(const Registry& reg, std::string_view method, const Json& params, db::Pool* pool);
Json introspect(const Registry& reg, std::string_view method, const Json& params);
// A provider's entry in docs/protocol.md "Update rule of each provider", worded as the page words it.
std::string providerRuleLine(const Provider& p);

}  // namespace zf::rpc
