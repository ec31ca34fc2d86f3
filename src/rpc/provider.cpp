#include "rpc/provider.h"

#include "rpc/dispatcher.h"

namespace zf::rpc {

std::vector<std::string> Provider::paramNames() const { return {}; }
TablePtr Provider::getRecords(db::Connection&, const Json&) const { return nullptr; }
Json Provider::applyUpdates(db::Connection&, const Json&, int) const { return Json::array(); }

std::unique_ptr<PreparedCall> prepareProviderCall(const ClassEntry&, std::string_view, const Json&) { return nullptr; }

}  // namespace zf::rpc
