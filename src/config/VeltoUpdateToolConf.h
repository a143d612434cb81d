/*
 * Declares the update tool's settings as an interface shared through IVeltoUpdateToolConfPtr, with
 * one final implementation, and the hour list as a vector of THora.
 */
#pragma once
// Settings of the update tool that shares the file; the service keeps them without reading them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/Dias.h"

namespace velto {

class IVeltoUpdateToolConf;
using IVeltoUpdateToolConfPtr = std::shared_ptr<IVeltoUpdateToolConf>;
using TListaHoras = std::vector<THora>;

class IVeltoUpdateToolConf {
 public:
  virtual ~IVeltoUpdateToolConf() = default;

  // The object's own list.
  virtual TListaHoras& gethorarios() = 0;
  // Read-only view of the same list, for use where the object is const.
  virtual const TListaHoras& gethorarios() const = 0;
  // No range check is made; a new object holds 0.
  virtual std::int32_t getportaMonitor() const = 0;
  virtual std::string geturlDownload() const = 0;
  virtual std::string geturlServico() const = 0;
  // Replaces the content of the own list.
  virtual void sethorarios(const TListaHoras& Value) = 0;
  virtual void setportaMonitor(std::int32_t Value) = 0;
  virtual void seturlDownload(const std::string& Value) = 0;
  virtual void seturlServico(const std::string& Value) = 0;
  // Returned as stored; empty for a new object.
  virtual std::string getServidor() const = 0;
  virtual void setServidor(const std::string& Value) = 0;
  // By time of day, earlier first.
  virtual void ordenarHorarios() = 0;
};

class TVeltoUpdateToolConf final : public IVeltoUpdateToolConf {
 public:
  TVeltoUpdateToolConf() = default;

  TListaHoras& gethorarios() override;
  const TListaHoras& gethorarios() const override;
  std::int32_t getportaMonitor() const override;
  std::string geturlDownload() const override;
  std::string geturlServico() const override;
  void sethorarios(const TListaHoras& Value) override;
  void setportaMonitor(std::int32_t Value) override;
  void seturlDownload(const std::string& Value) override;
  void seturlServico(const std::string& Value) override;
  std::string getServidor() const override;
  void setServidor(const std::string& Value) override;
  void ordenarHorarios() override;

 private:
  std::string FurlServico;
  std::string FurlDownload;
  // 0 until it is set or read from the file.
  std::int32_t FportaMonitor = 0;
  std::string Fservidor;
  // Empty for a new object.
  TListaHoras Fhorarios;
};

}  // namespace velto
