// The methods that grant rights or change what other users can do, and who may call them
// (docs/protocol.md, "Who may call what"). ServerModule::requireAdministrator and requireSuperuser
// refuse a method missing here, so the list and the checks cannot drift apart.
#pragma once
#include <string_view>
#include <vector>

namespace zf::rpc {

enum class AdminRule {
    Company,   // the superuser, or an administrator profile in every company concerned
    Superuser  // touches every company: the superuser alone
};

struct AdministrationMethod {
    const char* method;  // "TdmUsuarios.guardarUsuario"
    AdminRule rule;
};

const std::vector<AdministrationMethod>& administrationMethods();
// By published name, without regard to case; nullptr when not listed.
const AdministrationMethod* findAdministrationMethod(std::string_view method);

}  // namespace zf::rpc
