#pragma once
// One configured database: its connection settings plus description, default flag and log database.

#include <memory>
#include <string>

#include "config/Banco.h"

namespace velto {

class IVeltoBanco;
using IVeltoBancoPtr = std::shared_ptr<IVeltoBanco>;

class IVeltoBanco : public virtual IBanco {
 public:
  virtual std::string getDescricao() const = 0;
  virtual void setDescricao(const std::string& Value) = 0;
  // The held log connection itself, not a copy.
  virtual IBancoPtr getLog() const = 0;
  virtual void setLog(const IBancoPtr& Value) = 0;
  virtual bool getPadrao() const = 0;
  virtual void setPadrao(bool Value) = 0;
  virtual bool getUsaLog() const = 0;
  virtual void setUsaLog(bool Value) = 0;

  // A full, independent copy; its log connection is a separate object.
  IVeltoBancoPtr clone() const { return cloneVeltoBanco(); }

 protected:
  virtual IVeltoBancoPtr cloneVeltoBanco() const = 0;
};

class TVeltoBanco : public TBanco, public IVeltoBanco {
 public:
  TVeltoBanco();

  std::string getDescricao() const override;
  void setDescricao(const std::string& Value) override;
  IBancoPtr getLog() const override;
  void setLog(const IBancoPtr& Value) override;
  bool getPadrao() const override;
  void setPadrao(bool Value) override;
  bool getUsaLog() const override;
  void setUsaLog(bool Value) override;

  using IVeltoBanco::clone;

 protected:
  IVeltoBancoPtr cloneVeltoBanco() const override;

 private:
  std::string Fdescricao;
  IBancoPtr Flog;
  bool Fpadrao = false;
  bool FUsaLog = false;
};

}  // namespace velto
