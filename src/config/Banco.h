#pragma once
// Connection settings of one Firebird database.

#include <cstdint>
#include <memory>
#include <string>

namespace velto {

class IBanco;
using IBancoPtr = std::shared_ptr<IBanco>;

class IBanco {
 public:
  virtual ~IBanco() = default;

  virtual std::string getHostName() const = 0;
  virtual void setHostName(const std::string& Value) = 0;
  virtual std::string getDataBase() const = 0;
  virtual void setDataBase(const std::string& Value) = 0;
  virtual std::string getUserName() const = 0;
  // A blank value (only blanks and control characters) stores the default user.
  virtual void setUserName(const std::string& Value) = 0;
  virtual std::string getPassword() const = 0;
  // A blank value stores the default password.
  virtual void setPassword(const std::string& Value) = 0;
  virtual std::string getCharset() const = 0;
  virtual void setCharset(const std::string& Value) = 0;
  virtual std::string getRole() const = 0;
  virtual void setRole(const std::string& Value) = 0;
  // 0 or less: no port is given.
  virtual std::int32_t getPort() const = 0;
  virtual void setPort(std::int32_t Value) = 0;
  virtual std::string getcaminho() const = 0;
  virtual void setcaminho(const std::string& Value) = 0;
  // "host/port:database", or "host:database" when the port is 0 or less.
  virtual std::string getUrl() const = 0;

  // A new, independent copy of the eight connection settings. Through this view a database entry
  // (IVeltoBanco) also copies only these settings, into a plain TBanco.
  IBancoPtr clone() const { return cloneBanco(); }

 protected:
  virtual IBancoPtr cloneBanco() const = 0;
};

class TBanco : public virtual IBanco {
 public:
  TBanco();

  std::string getHostName() const override;
  void setHostName(const std::string& Value) override;
  std::string getDataBase() const override;
  void setDataBase(const std::string& Value) override;
  std::string getUserName() const override;
  void setUserName(const std::string& Value) override;
  std::string getPassword() const override;
  void setPassword(const std::string& Value) override;
  std::string getCharset() const override;
  void setCharset(const std::string& Value) override;
  std::string getRole() const override;
  void setRole(const std::string& Value) override;
  std::int32_t getPort() const override;
  void setPort(std::int32_t Value) override;
  std::string getcaminho() const override;
  void setcaminho(const std::string& Value) override;
  std::string getUrl() const override;

 protected:
  IBancoPtr cloneBanco() const override;

 private:
  std::string FhostName;
  std::string FdataBase;
  std::string FuserName;
  std::string Fpassword;
  std::string Fcharset;
  std::string Frole;
  std::int32_t Fport;
  std::string Fcaminho;
};

}  // namespace velto
