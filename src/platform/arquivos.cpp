// Names of file types for the messages of every OS.

#include "platform/Arquivos.h"

namespace velto::platform {

std::string fileTypeName(std::filesystem::file_type type) {
  using std::filesystem::file_type;
  switch (type) {
    case file_type::regular: return "arquivo comum";
    case file_type::directory: return "pasta";
    case file_type::symlink: return "link";
    case file_type::fifo: return "FIFO";
    case file_type::character: return "dispositivo de caracteres";
    case file_type::block: return "dispositivo de blocos";
    case file_type::socket: return "socket";
    default: return "tipo desconhecido";
  }
}

}  // namespace velto::platform
