#pragma once
// The service's own folder: where its configuration and locks lie.

#include <filesystem>

namespace velto {

// Folder of the running executable (where /proc/self/exe points), with a trailing separator; in a build
// with VELTO_PASTA_PROGRAMA set (the Debian package), that fixed folder instead.
std::filesystem::path pastaDoExecutavel();

}  // namespace velto
