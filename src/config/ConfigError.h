#pragma once
// Errors raised by the configuration subsystem. Callers may catch the base or std::exception.

#include <stdexcept>
#include <string>

namespace velto {

class EConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file cannot be read or written, is not well-formed XML, or an element holds no single value.
class EXmlError : public EConfigError {
 public:
  using EConfigError::EConfigError;
};

// A time or date-time text that does not parse; the message names the text.
class EConvertError : public EConfigError {
 public:
  using EConfigError::EConfigError;
};

}  // namespace velto
