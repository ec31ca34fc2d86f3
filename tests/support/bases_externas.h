// The two outside databases the invoicing lists read, made on the test cluster on first use and
// dropped when the process ends: the stations core one (ventas_es) and a points-of-sale one
// (facturas, terminales, empresas).
#pragma once
#include <string>

#include "db/connection.h"
#include "db/definition.h"

namespace zf::test {

const std::string& coreDatabaseName();
db::Connection& coreSql();
const std::string& puntosDatabaseName();
db::Connection& puntosSql();
// Where the test cluster listens, with its login, for a database of it.
db::ConnectionDefinition clusterDefinition(const std::string& database);

}  // namespace zf::test
