/*
 * Plain storage for one schedule entry: each getter returns its field and each setter overwrites
 * it, with no check on the hour or on the day set.
 */
#include "config/VeltoBackupToolHorario.h"

namespace velto {

bool TVeltoBackupToolHorario::getcompactar() const { return Fcompactar; }
TSetDias TVeltoBackupToolHorario::getdias() const { return Fdias; }
THora TVeltoBackupToolHorario::gethora() const { return Fhora; }
bool TVeltoBackupToolHorario::getrestaurar() const { return Frestaurar; }
bool TVeltoBackupToolHorario::getsubstituir() const { return Fsubstituir; }
void TVeltoBackupToolHorario::setcompactar(bool Value) { Fcompactar = Value; }
void TVeltoBackupToolHorario::setdias(TSetDias Value) { Fdias = Value; }
void TVeltoBackupToolHorario::sethora(THora Value) { Fhora = Value; }
void TVeltoBackupToolHorario::setrestaurar(bool Value) { Frestaurar = Value; }
void TVeltoBackupToolHorario::setsubstituir(bool Value) { Fsubstituir = Value; }

// Builds a fresh object and copies all five fields into it through the public setters, so later
// changes to the copy do not reach this entry.
IVeltoBackupToolHorarioPtr TVeltoBackupToolHorario::clone() const {
  auto copia = std::make_shared<TVeltoBackupToolHorario>();
  copia->sethora(gethora());
  copia->setcompactar(getcompactar());
  copia->setrestaurar(getrestaurar());
  copia->setsubstituir(getsubstituir());
  copia->setdias(getdias());
  return copia;
}

}  // namespace velto
