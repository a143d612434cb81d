#pragma once
// Advice for the administrator: where the service looks for what it needs beside it, and how to install
// what is missing, in this OS's terms.

#include <filesystem>
#include <string>

namespace velto::platform {

// What the service needs beside it and CHECK looks for.
enum class TSuiteComponent { gbak, isql, sevenZip, firebirdClient };
// Where this OS's loader and the service look for a component (for a message: "ao lado do executável
// (…) e no PATH"); `executableFolder` is the service's own folder, for isql the folder of gbak.
std::string searchedPlaces(TSuiteComponent component, const std::filesystem::path& executableFolder);
// What to install, and where, when a component is missing, in this OS's terms (a Debian package here, the
// 64-bit files from the vendor's installation and the folder to copy them to on Windows).
std::string installAdvice(TSuiteComponent component, const std::filesystem::path& executableFolder);
// The same for a client library of the wrong word size.
std::string wrongArchitectureAdvice(const std::filesystem::path& executableFolder);

}  // namespace velto::platform
