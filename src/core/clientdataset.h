// Building an in-memory table from any dataset: structure, rows, or both.
#pragma once
#include "core/dataset.h"

namespace zf {

void ReiniciaDataSet(Table& cdsTEMP);

void AgregaCampoBoolean(Table& cliente, const std::string& nombre);
void AgregaCampoSmallInt(Table& cliente, const std::string& nombre);
void AgregaCampoInteger(Table& cliente, const std::string& nombre);
void AgregaCampoLargeInt(Table& cliente, const std::string& nombre);
void AgregaCampoCadena(Table& cliente, int tamanho, const std::string& nombre);
void AgregaCampoMemo(Table& cliente, int tamanho, const std::string& nombre);
void AgregaCampoFloat(Table& cliente, int presicion, const std::string& nombre);
void AgregaCampoBCD(Table& cliente, int presicion, const std::string& nombre);
void AgregaCampoFMTBCD(Table& cliente, int presicion, const std::string& nombre);
void AgregaCampoFecha(Table& cliente, const std::string& nombre);
void AgregaCampoHora(Table& cliente, const std::string& nombre);
void AgregaCampoFechaHora(Table& cliente, const std::string& nombre);
void AgregaCampoBLOB(Table& cliente, const std::string& nombre);
void AgregaCampoGUID(Table& cliente, int tamanho, const std::string& nombre);

// 0, or -1 (doing nothing) when the source is absent. Kinds without a counterpart are left out.
int CopiaEstructuraClientDataSet(const DataSource* dtsOrigen, Table& cdsDestino);
// The destination's record count, or -1 when the source or the destination is absent.
int CopiaDatosClientDataSet(const DataSource* dtsOrigen, Table* cdsDestino);
int CloneClientDataSet(const DataSource* dtsOrigen, Table& cdsDestino);

}  // namespace zf
