/*
 * Gives the service's text helpers their Linux form: paths and arguments are already UTF-8 bytes,
 * names compare as they are, and system errors are errno values.
 */
#include "platform/TextoSistema.h"

namespace velto::platform {

std::filesystem::path pathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string utf8FromPath(const std::filesystem::path& path) { return path.string(); }

std::string fileNameKey(std::string_view utf8Name) { return std::string(utf8Name); }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // argv[0] is the program itself; only what follows it is returned, and nothing when argc is 1 or
  // less.
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

const std::error_category& systemCategory() { return errnoCategory(); }

std::string errorMessage(const std::error_code& ec) {
  // Here both the library's categories hold errno values.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category() ||
      ec.category() == errnoCategory())
    return errnoMessage(ec.value());
  return ec.message();
}

}  // namespace velto::platform
