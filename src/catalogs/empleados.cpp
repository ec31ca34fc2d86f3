// TdmEmpleados: the company's employees, the sales and portfolio executives of its customers.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

void publishEmpleados(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspEmpleados", "select * from empleados where empleado_id = :empleado_id", "empleados");
    // The provider's query goes by the employee's id alone; to::row names the table and column
    // behind that id.
    dsp->params({to::row("empleado_id", "empleados", "empleado_id")});
    dsp->key({"empleado_id"});
    // The list has no status condition, so a caller gets all the employees of the company, in id
    // order.
    publish(r, {"TdmEmpleados", Creation::CloseSession, {dsp}, {
        {"obtenerEmpleados", {{to::company("empresa_id"), Arg::Integer}},
         "select * from empleados where empresa_id = $1 order by empleado_id",
         answer::rows, "TdmEmpleados.obtenerEmpleados "},
    }});
}

}  // namespace zf::catalogs
