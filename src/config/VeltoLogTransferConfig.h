/*
 * Declares the log-transfer settings as an interface held through IVeltoLogTransferConfigPtr, with
 * one final implementation.
 */
#pragma once
// Two integers kept for the log-transfer program that shares the file.

#include <cstdint>
#include <memory>

#include "config/ConfigDefaults.h"

namespace velto {

class IVeltoLogTransferConfig;
using IVeltoLogTransferConfigPtr = std::shared_ptr<IVeltoLogTransferConfig>;

class IVeltoLogTransferConfig {
 public:
  virtual ~IVeltoLogTransferConfig() = default;

  virtual std::int32_t getIntervalo() const = 0;
  virtual void setIntervalo(std::int32_t Value) = 0;
  virtual std::int32_t getCiclo() const = 0;
  virtual void setCiclo(std::int32_t Value) = 0;
};

class TVeltoLogTransferConfig final : public IVeltoLogTransferConfig {
 public:
  TVeltoLogTransferConfig() = default;

  std::int32_t getIntervalo() const override;
  void setIntervalo(std::int32_t Value) override;
  std::int32_t getCiclo() const override;
  void setCiclo(std::int32_t Value) override;

 private:
  // A new object starts at kIntervaloPadrao and kCicloPadrao; the XML reader sets 0 for an element
  // missing from a present section, so these remain only when the section itself is absent.
  std::int32_t Fintervalo = kIntervaloPadrao;
  std::int32_t Fciclo = kCicloPadrao;
};

}  // namespace velto
