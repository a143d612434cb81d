#include "backup/CopiaExterna.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "backup/ArquivosBanco.h"
#include "backup/ContextoJob.h"
#include "backup/Resumos.h"
#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

// The MD5 of each `parte` bytes of the file in turn (one piece when `parte` is 0), in hexadecimal; for more
// than one piece, S3's form for a multipart object: the MD5 of the pieces' MD5s, "-" and their count.
std::string etagDoArquivo(const fs::path& arquivo, std::uint64_t parte) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) throw std::runtime_error("não foi possível ler o arquivo baixado");
  std::vector<char> buffer(1024 * 1024);
  TResumoMd5 total;
  TResumoMd5 atual;
  std::uint64_t noPedaco = 0;
  int pedacos = 0;
  const auto fecharPedaco = [&] {
    const auto r = atual.finalizar();
    total.atualizar(r.data(), r.size());
    atual = TResumoMd5();
    noPedaco = 0;
    ++pedacos;
  };
  while (in) {
    std::size_t quer = buffer.size();
    if (parte > 0) quer = static_cast<std::size_t>(std::min<std::uint64_t>(quer, parte - noPedaco));
    in.read(buffer.data(), static_cast<std::streamsize>(quer));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    atual.atualizar(buffer.data(), n);
    noPedaco += n;
    if (parte > 0 && noPedaco == parte) fecharPedaco();
  }
  if (parte == 0) return hexadecimal(atual.finalizar());
  if (noPedaco > 0) fecharPedaco();
  return hexadecimal(total.finalizar()) + "-" + std::to_string(pedacos);
}

}  // namespace

std::string nomeCopiaInvalido(const std::string& nome) {
  if (nome.empty()) return "nome vazio";
  if (nome == "." || nome.find("..") != std::string::npos) return "o nome não pode conter \"..\"";
  for (const char ch : nome) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '/' || ch == '\\' || ch == ':') return "o nome não pode conter pastas";
    if (c < 0x20 || c == 0x7F) return "o nome não pode conter caracteres de controle";
  }
  return "";
}

fs::path restaurarCopiaExterna(const TConfiguracaoCopiaExterna& c, const std::string& nome, const fs::path& pasta) {
  if (const std::string invalido = nomeCopiaInvalido(nome); !invalido.empty())
    throw std::runtime_error("Nome de arquivo inválido: " + invalido);
  const fs::path destino = pasta / platform::pathFromUtf8(nome);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(destino, ec)))
    throw std::runtime_error("O arquivo já existe na pasta de backup: " + platform::utf8FromPath(destino));
  const std::string chave = chaveObjetoCopia(c.prefixo, c.cnpj, nome);
  TClienteS3 cliente(c.destino, c.ambiente);
  const TVersaoS3 versao = cliente.consultarVersao(chave);
  const fs::path parcial = pasta / platform::pathFromUtf8(nome + kSufixoParcial);
  TArquivoProvisorio provisorio(parcial);
  cliente.baixarArquivo(chave, parcial, versao.tamanho);
  const std::uint64_t tamanho = fs::file_size(parcial, ec);
  if (ec || tamanho != versao.tamanho)
    throw std::runtime_error("O arquivo baixado tem " + std::to_string(tamanho) + " bytes; o armazenamento tem " +
                             std::to_string(versao.tamanho));
  // A multipart ETag tells only when the parts had the size this configuration sends.
  const std::size_t traco = versao.etag.find('-');
  std::uint64_t parte = 0;
  if (traco != std::string::npos)
    parte = c.ambiente.tamanhoParte == 0 ? kTamanhoParteS3Padrao : c.ambiente.tamanhoParte;
  const bool comparavel =
      versao.etag.size() >= 32 &&
      (traco == std::string::npos || versao.etag.substr(traco + 1) == std::to_string((tamanho + parte - 1) / parte));
  if (comparavel && etagDoArquivo(parcial, parte) != versao.etag)
    throw std::runtime_error("O arquivo baixado não confere com a soma MD5 do armazenamento");
  sincronizarNoDisco(parcial);
  platform::renameNoReplace(parcial, destino, ec);
  if (ec) throw std::system_error(ec, "não foi possível dar o nome final ao arquivo baixado");
  provisorio.confirmar();
  return destino;
}

}  // namespace velto
