// Test support: users and their links to companies and branches.
#pragma once
#include <string>
#include <vector>

namespace zf::test {

// An ordinary user with a password (its key as its name), linked to nothing yet; returns its id.
int addLoginUser(const std::string& clave, const std::string& password);
// Links a user to a company, or to a branch of one, as the user editor does: a call that names a company
// or a branch runs for an ordinary user only where the user is linked to it.
void linkCompany(int usuario, int empresa, const std::string& app = "ZF");
void linkBranch(int usuario, int empresa, int sucursal, const std::string& app = "ZF");
// Links a user to a company group (active), as the user editor does: a group method reaches the companies of
// the groups its session's user is linked to.
void linkGroup(int usuario, int grupo, const std::string& app = "ZF");
// Links a user to companies.
void linkCompanies(int usuario, const std::vector<int>& empresas, const std::string& app = "ZF");
// The same and their branches 1 to kLinkedBranches, as the tests number theirs: the ordinary user of a
// test that works in those companies and their branches.
constexpr int kLinkedBranches = 20;
void linkWithBranches(int usuario, const std::vector<int>& empresas, const std::string& app = "ZF");

// Moves every sequence of the schema to a range of its own (about a million apart), so that the ids of
// rows the test then inserts differ from table to table and from the company numbers.
void spreadIds();

}  // namespace zf::test
