// The statements both IEPS quota modules share: the module code M is the last parameter, fixed to
// "ZFVEN" in TdmSIEPSVigencias and the client's argument in TdmSIEPSVigenciasZFEMB.
#pragma once

namespace zf::station::ieps {

// Any active period of the product that shares a day with the range, the range inside or around it.
inline constexpr const char* kExisteVigencia = R"(
    select 1 from jx_ieps_vigencias
     where empresa_id = $1 and producto_id = $2 and modulo = $5 and estatus = 'AC'
       and fecha_inicial <= $4::date and fecha_final >= $3::date
     limit 1)";

inline constexpr const char* kVigencias = R"(
    select i.*, p.descripcion
      from jx_ieps_vigencias i
      left join productos p on p.empresa_id = i.empresa_id and p.producto_id = i.producto_id
     where i.empresa_id = $1 and i.modulo = $4
       and (i.fecha_inicial between $2::date and $3::date or i.fecha_final between $2::date and $3::date)
     order by i.fecha_inicial desc)";

inline constexpr const char* kUltimaFechaVigencia = R"(
    select producto_id, max(fecha_final) as fecha
      from jx_ieps_vigencias
     where empresa_id = $1 and modulo = $2
     group by producto_id
     order by producto_id)";

// A null module lists the product's periods of both modules.
inline constexpr const char* kVigenciasXProducto = R"(
    select i.*, p.descripcion
      from jx_ieps_vigencias i
      left join productos p on p.empresa_id = i.empresa_id and p.producto_id = i.producto_id
     where i.empresa_id = $1 and i.producto_id = $2 and ($5::text is null or i.modulo = $5::text)
       and (i.fecha_inicial between $3::date and $4::date or i.fecha_final between $3::date and $4::date)
     order by i.fecha_inicial desc)";

}  // namespace zf::station::ieps
