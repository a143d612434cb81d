#pragma once
// The copy of each archive off the server, in S3-compatible object storage (section `copiaExterna` of
// `backupTool`): where it goes, with which keys, and how long each object stays locked against deletion.

#include <cstdint>
#include <memory>
#include <string>

#include "config/ConfigDefaults.h"

namespace velto {

class IVeltoCopiaExternaConf;
using IVeltoCopiaExternaConfPtr = std::shared_ptr<IVeltoCopiaExternaConf>;

class IVeltoCopiaExternaConf {
 public:
  virtual ~IVeltoCopiaExternaConf() = default;

  virtual bool getativo() const = 0;
  virtual void setativo(bool Value) = 0;
  // The endpoint, "https://host[:port]" (or http:// for a store on a trusted network).
  virtual std::string geturl() const = 0;
  virtual void seturl(const std::string& Value) = 0;
  // The region the signature names ("us-east-1" when the store has none of its own).
  virtual std::string getregiao() const = 0;
  virtual void setregiao(const std::string& Value) = 0;
  virtual std::string getbucket() const = 0;
  virtual void setbucket(const std::string& Value) = 0;
  // The start of every object's key, before "<cnpj>/<file name>"; may be empty.
  virtual std::string getprefixo() const = 0;
  virtual void setprefixo(const std::string& Value) = 0;
  virtual std::string getchaveAcesso() const = 0;
  virtual void setchaveAcesso(const std::string& Value) = 0;
  // Held decoded; the file holds it in Base64 like the other passwords.
  virtual std::string getchaveSecreta() const = 0;
  virtual void setchaveSecreta(const std::string& Value) = 0;
  // "caminho": https://host/bucket/key; "virtual": https://bucket.host/key.
  virtual std::string getestiloEndereco() const = 0;
  virtual void setestiloEndereco(const std::string& Value) = 0;
  // Days each object stays locked (Object Lock, compliance mode); 0: not locked.
  virtual std::int32_t getdiasBloqueio() const = 0;
  virtual void setdiasBloqueio(std::int32_t Value) = 0;
  // Seconds one upload of an archive, or one fetch of it, may last with its tries; the store's other
  // operations end sooner.
  virtual std::int32_t getlimiteOperacaoSegundos() const = 0;
  virtual void setlimiteOperacaoSegundos(std::int32_t Value) = 0;
};

class TVeltoCopiaExternaConf final : public IVeltoCopiaExternaConf {
 public:
  TVeltoCopiaExternaConf() = default;

  bool getativo() const override;
  void setativo(bool Value) override;
  std::string geturl() const override;
  void seturl(const std::string& Value) override;
  std::string getregiao() const override;
  void setregiao(const std::string& Value) override;
  std::string getbucket() const override;
  void setbucket(const std::string& Value) override;
  std::string getprefixo() const override;
  void setprefixo(const std::string& Value) override;
  std::string getchaveAcesso() const override;
  void setchaveAcesso(const std::string& Value) override;
  std::string getchaveSecreta() const override;
  void setchaveSecreta(const std::string& Value) override;
  std::string getestiloEndereco() const override;
  void setestiloEndereco(const std::string& Value) override;
  std::int32_t getdiasBloqueio() const override;
  void setdiasBloqueio(std::int32_t Value) override;
  std::int32_t getlimiteOperacaoSegundos() const override;
  void setlimiteOperacaoSegundos(std::int32_t Value) override;

 private:
  bool Fativo = false;
  std::string Furl;
  std::string Fregiao;
  std::string Fbucket;
  std::string Fprefixo;
  std::string FchaveAcesso;
  std::string FchaveSecreta;
  std::string FestiloEndereco;
  std::int32_t FdiasBloqueio = 0;
  std::int32_t FlimiteOperacaoSegundos = kLimiteOperacaoSegundosPadrao;
};

}  // namespace velto
