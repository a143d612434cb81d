#pragma once
// The backup settings: folders, file naming, how many backups to keep, the weekly times and the
// maintenance credentials of every gbak run.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/VeltoBackupToolHorario.h"
#include "config/VeltoCopiaExternaConf.h"

namespace velto {

class IVeltoBackupToolConf;
using IVeltoBackupToolConfPtr = std::shared_ptr<IVeltoBackupToolConf>;
using TListaHorarios = std::vector<IVeltoBackupToolHorarioPtr>;

class IVeltoBackupToolConf {
 public:
  virtual ~IVeltoBackupToolConf() = default;

  // The object's own list.
  virtual TListaHorarios& getHorarios() = 0;
  virtual const TListaHorarios& getHorarios() const = 0;
  // Replaces the content of the own list by the entries of Value (shared, not copied).
  virtual void setHorarios(const TListaHorarios& Value) = 0;
  virtual std::string getPrefixo() const = 0;
  virtual void setPrefixo(const std::string& Value) = 0;
  // Extension of backup files, without the dot.
  virtual std::string getExtensao() const = 0;
  virtual void setExtensao(const std::string& Value) = 0;
  virtual std::int32_t getQuantidade() const = 0;
  virtual void setQuantidade(std::int32_t Value) = 0;
  virtual std::string getCaminho() const = 0;
  virtual void setCaminho(const std::string& Value) = 0;
  virtual std::string getCaminhoLog() const = 0;
  virtual void setCaminhoLog(const std::string& Value) = 0;
  // By time of day; equal times put the set with the earlier weekday first.
  virtual void ordenarHorarios() = 0;

  // Database user and password of every gbak run and of the substitution connection.
  virtual std::string getUsuarioManutencao() const = 0;
  virtual void setUsuarioManutencao(const std::string& Value) = 0;
  virtual std::string getSenhaManutencao() const = 0;
  virtual void setSenhaManutencao(const std::string& Value) = 0;

  // Seconds one tool run may last before it is ended and its step fails.
  virtual std::int32_t getLimiteFerramentaSegundos() const = 0;
  virtual void setLimiteFerramentaSegundos(std::int32_t Value) = 0;
  // Seconds a stop or shutdown waits for a running pass before the running tool is ended.
  virtual std::int32_t getLimiteParadaSegundos() const = 0;
  virtual void setLimiteParadaSegundos(std::int32_t Value) = 0;
  // How archives are made: "menor" gives size over speed (7z's own Deflate); anything else, the default,
  // the faster Deflate written in the service itself.
  virtual std::string getCompressao() const = 0;
  virtual void setCompressao(const std::string& Value) = 0;
  // The copy of each archive off the server; nullptr when the file has no such section, which then is
  // not written back either.
  virtual IVeltoCopiaExternaConfPtr getCopiaExterna() const = 0;
  virtual void setCopiaExterna(const IVeltoCopiaExternaConfPtr& Value) = 0;
};

class TVeltoBackupToolConf final : public IVeltoBackupToolConf {
 public:
  TVeltoBackupToolConf();

  TListaHorarios& getHorarios() override;
  const TListaHorarios& getHorarios() const override;
  void setHorarios(const TListaHorarios& Value) override;
  std::string getPrefixo() const override;
  void setPrefixo(const std::string& Value) override;
  std::string getExtensao() const override;
  void setExtensao(const std::string& Value) override;
  std::int32_t getQuantidade() const override;
  void setQuantidade(std::int32_t Value) override;
  std::string getCaminho() const override;
  void setCaminho(const std::string& Value) override;
  std::string getCaminhoLog() const override;
  void setCaminhoLog(const std::string& Value) override;
  void ordenarHorarios() override;
  std::string getUsuarioManutencao() const override;
  void setUsuarioManutencao(const std::string& Value) override;
  std::string getSenhaManutencao() const override;
  void setSenhaManutencao(const std::string& Value) override;
  std::int32_t getLimiteFerramentaSegundos() const override;
  void setLimiteFerramentaSegundos(std::int32_t Value) override;
  std::int32_t getLimiteParadaSegundos() const override;
  void setLimiteParadaSegundos(std::int32_t Value) override;
  std::string getCompressao() const override;
  void setCompressao(const std::string& Value) override;
  IVeltoCopiaExternaConfPtr getCopiaExterna() const override;
  void setCopiaExterna(const IVeltoCopiaExternaConfPtr& Value) override;

 private:
  std::string Fprefixo;
  std::string Fextensao;
  std::int32_t Fquantidade;
  std::string Fcaminho;
  std::string FcaminhoLog;
  TListaHorarios Fhorarios;
  std::string FusuarioManutencao;
  std::string FsenhaManutencao;
  std::int32_t FlimiteFerramentaSegundos;
  std::int32_t FlimiteParadaSegundos;
  std::string Fcompressao;
  IVeltoCopiaExternaConfPtr FcopiaExterna;
};

}  // namespace velto
