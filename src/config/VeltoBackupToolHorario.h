/*
 * Declares the schedule entry as an abstract interface, handled through shared pointers, with one
 * final implementation that stores the fields directly. Callers that need an independent entry use
 * clone() instead of sharing the pointer.
 */
#pragma once
// One weekly backup time with its weekdays and options.

#include <memory>

#include "config/Dias.h"

namespace velto {

class IVeltoBackupToolHorario;
using IVeltoBackupToolHorarioPtr = std::shared_ptr<IVeltoBackupToolHorario>;

class IVeltoBackupToolHorario {
 public:
  virtual ~IVeltoBackupToolHorario() = default;

  virtual bool getcompactar() const = 0;
  virtual TSetDias getdias() const = 0;
  virtual THora gethora() const = 0;
  virtual bool getrestaurar() const = 0;
  virtual bool getsubstituir() const = 0;
  virtual void setcompactar(bool Value) = 0;
  virtual void setdias(TSetDias Value) = 0;
  virtual void sethora(THora Value) = 0;
  virtual void setrestaurar(bool Value) = 0;
  virtual void setsubstituir(bool Value) = 0;
  // Returns a new object under a fresh shared pointer, so changing it leaves the source untouched.
  virtual IVeltoBackupToolHorarioPtr clone() const = 0;
};

class TVeltoBackupToolHorario final : public IVeltoBackupToolHorario {
 public:
  TVeltoBackupToolHorario() = default;

  bool getcompactar() const override;
  TSetDias getdias() const override;
  THora gethora() const override;
  bool getrestaurar() const override;
  bool getsubstituir() const override;
  void setcompactar(bool Value) override;
  void setdias(TSetDias Value) override;
  void sethora(THora Value) override;
  void setrestaurar(bool Value) override;
  void setsubstituir(bool Value) override;
  IVeltoBackupToolHorarioPtr clone() const override;

 private:
  // Brace-initialised from 0, so a new entry has a defined time before sethora is ever called.
  THora Fhora{0};
  bool Fcompactar = false;
  bool Frestaurar = false;
  bool Fsubstituir = false;
  // Only a newly constructed entry has this default. The XML reader always calls setdias with the
  // set it builds, so entries read from a file never keep it.
  TSetDias Fdias = kSegundaASexta;
};

}  // namespace velto
