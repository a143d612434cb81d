/*
 * Plain accessors: values are stored and returned as given, with no range check.
 */
#include "config/VeltoLogTransferConfig.h"

namespace velto {

std::int32_t TVeltoLogTransferConfig::getIntervalo() const { return Fintervalo; }
void TVeltoLogTransferConfig::setIntervalo(std::int32_t Value) { Fintervalo = Value; }
std::int32_t TVeltoLogTransferConfig::getCiclo() const { return Fciclo; }
void TVeltoLogTransferConfig::setCiclo(std::int32_t Value) { Fciclo = Value; }

}  // namespace velto
