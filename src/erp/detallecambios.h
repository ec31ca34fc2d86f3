// The change detail of one partner (memDetCambios) and its stream form, the bytes the ERP's partner log
// and the local synchronisation log keep and the clients read.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace zf::erp {

struct CambioSocio {
    std::string concepto;               // 30 characters
    std::optional<std::string> valorAnt;  // 100; none for a new partner's values
    std::string valorAct;               // 100
    std::string cambio;                 // 20: "SI", "NO", "eliminado", "agregado"
};

// "Ver", the double 1.91, the four fields, then the rows: texts cut to their widths and written in
// Windows-1252, little-endian lengths.
std::string streamDetalle(const std::vector<CambioSocio>& filas);

}  // namespace zf::erp
