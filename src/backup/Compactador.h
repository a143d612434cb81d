#pragma once
// The archive of a backup, written in this process: a .zip whose entries are Deflate streams made with
// zlib, one per file, under the file's own name, in the layout 7z, unzip and Windows Explorer open.

#include <filesystem>
#include <functional>
#include <vector>

namespace velto {

// Adds `arquivos` to the archive `destino`, in order, each under its file name with Deflate at `nivel`
// (1 fastest ... 9 smallest). The archive is created when `destino` does not exist; entries already in it
// are kept as they are, without being compressed again. `cancelar`, polled while it works, ends it.
// The archive is complete on disk (under a temporary name, then renamed over `destino`) only when this
// returns; on failure it throws std::runtime_error with the reason and leaves `destino` as it was.
void gravarZip(const std::filesystem::path& destino, const std::vector<std::filesystem::path>& arquivos, int nivel,
               const std::function<bool()>& cancelar);

}  // namespace velto
