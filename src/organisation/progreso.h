// The progress table of a long set-up run: one row per step, returned to the client as a stream.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "core/clientdataset.h"
#include "core/generalutils.h"
#include "core/wire.h"

namespace zf::organisation {

class Progreso {
public:
    Progreso() : t_(std::make_shared<Table>()) {
        AgregaCampoCadena(*t_, 20, "tabla");
        AgregaCampoCadena(*t_, 100, "proceso");
        AgregaCampoCadena(*t_, 6, "estatus");
        AgregaCampoCadena(*t_, 500, "error");
        t_->createDataSet();
    }

    // Texts longer than their field are cut to it, as the client's table would store them.
    void RegistraProgreso(std::string_view tabla, std::string_view proceso, std::string_view estatus,
                          std::string_view error) {
        t_->appendRow({corta(tabla, 20), corta(proceso, 100), corta(estatus, 6), corta(error, 500)});
    }

    Bytes stream() const { return Bytes{tableToStream(*t_)}; }

private:
    static std::string corta(std::string_view s, size_t n) { return leftChars(s, n); }

    TablePtr t_;
};

}  // namespace zf::organisation
