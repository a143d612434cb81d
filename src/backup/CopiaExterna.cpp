/*
 * Fetches a copy of a backup back from S3 storage and keeps a local text record of what was sent.
 * Each record line holds the SHA-256, size and version of one bucket/key object.
 * restaurarCopiaExterna checks the name and prefix, then prepares the folder of restored copies.
 * It picks a version through escolherVersao, which tries the recorded one first. It then downloads
 * into a ".parcial" file through TSaidaBaixada, which hashes the bytes as it writes them. The
 * result is checked against the recorded SHA-256, or else the storage's ETag, then synced and
 * renamed without replacing anything.
 */
#include "backup/CopiaExterna.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <vector>

#include "backup/ArquivosBanco.h"
#include "backup/ContextoJob.h"
#include "backup/Resumos.h"
#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"
#include "util/ArquivoAtomico.h"
#include "util/Texto.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

// The MD5 of each `parte` bytes of the file in turn (one piece when `parte` is 0), in hexadecimal; for more
// than one piece, S3's form for a multipart object: the MD5 of the pieces' MD5s, "-" and their count.
std::string etagDoArquivo(const fs::path& arquivo, std::uint64_t parte) {
  // With parte 8 MiB, a 20 MiB file gives pieces of 8, 8 and 4 MiB: three MD5s, whose MD5 is
  // followed by "-3".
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
    // finalizar has consumed the digest, so a fresh one starts the next piece.
    atual = TResumoMd5();
    noPedaco = 0;
    ++pedacos;
  };
  while (in) {
    std::size_t quer = buffer.size();
    // Each read is capped at what the current piece still lacks, so one read never spans two
    // pieces.
    if (parte > 0) quer = static_cast<std::size_t>(std::min<std::uint64_t>(quer, parte - noPedaco));
    in.read(buffer.data(), static_cast<std::streamsize>(quer));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    atual.atualizar(buffer.data(), n);
    noPedaco += n;
    if (parte > 0 && noPedaco == parte) fecharPedaco();
  }
  // parte 0 gives the plain MD5 of the whole file.
  if (parte == 0) return hexadecimal(atual.finalizar());
  // A final short piece is closed here. A file that is an exact multiple of parte already closed
  // its last piece, so no empty piece is counted.
  if (noPedaco > 0) fecharPedaco();
  return hexadecimal(total.finalizar()) + "-" + std::to_string(pedacos);
}

// The first line must equal this exactly, or the whole record is taken as empty.
constexpr std::string_view kCabecalhoRegistro = "velto-copias-externas 1";
// The record keeps the newest ones; an object older than that many copies is long gone from the store.
constexpr std::size_t kMaximoRegistros = 20000;
constexpr std::uintmax_t kMaximoBytesRegistro = 8 * 1024 * 1024;

// A missing, non-regular, oversized or wrongly headed file gives an empty list, not an error.
// Malformed lines are skipped one by one.
std::vector<TCopiaRegistrada> lerRegistro(const fs::path& arquivo) {
  std::vector<TCopiaRegistrada> copias;
  if (arquivo.empty()) return copias;
  std::error_code ec;
  const platform::TRegularFileRead lido = platform::readRegularFile(arquivo, kMaximoBytesRegistro, ec);
  if (ec || lido.type != fs::file_type::regular || lido.tooLarge) return copias;
  std::istringstream in(lido.content);
  std::string linha;
  if (!std::getline(in, linha) || linha != kCabecalhoRegistro) return copias;
  // "<sha256> <size> <version or -> <bucket>/<key>": the key last, since it may hold spaces.
  while (std::getline(in, linha)) {
    std::istringstream campos(linha);
    TCopiaRegistrada c;
    std::string versao;
    // A line is dropped when a field is missing or the SHA-256 is not 64 hex characters long.
    if (!(campos >> c.sha256 >> c.tamanho >> versao) || c.sha256.size() != 64) continue;
    // Drops the one space before the key, so spaces inside the key are kept.
    campos.get();
    std::getline(campos, c.objeto);
    if (c.objeto.empty()) continue;
    // "-" stands for an object with no version id.
    c.versao = versao == "-" ? "" : versao;
    copias.push_back(std::move(c));
  }
  return copias;
}

void gravarRegistro(const fs::path& arquivo, const std::vector<TCopiaRegistrada>& copias) {
  std::string texto = std::string(kCabecalhoRegistro) + "\n";
  // Only the newest 20000 are kept: with 20005 entries, writing starts at index 5. New entries are
  // appended at the end.
  const std::size_t inicio = copias.size() > kMaximoRegistros ? copias.size() - kMaximoRegistros : 0;
  for (std::size_t i = inicio; i < copias.size(); ++i) {
    const TCopiaRegistrada& c = copias[i];
    texto +=
        c.sha256 + " " + std::to_string(c.tamanho) + " " + (c.versao.empty() ? "-" : c.versao) + " " + c.objeto + "\n";
  }
  gravarArquivoAtomico(arquivo, texto);
}

// Whether a text fits one line of the record.
bool cabeNumaLinha(const std::string& texto) {
  // Fields are split on whitespace, so the SHA-256 and the version must hold no space and no line
  // break. Only the key may hold spaces.
  return texto.find_first_of("\r\n") == std::string::npos && texto.find(' ') == std::string::npos;
}

// A download on its way to a new file, its SHA-256 taken as the bytes pass.
class TSaidaBaixada : public std::streambuf {
 public:
  // Holds a reference, so the TNewFile must outlive this buffer.
  explicit TSaidaBaixada(platform::TNewFile& arquivo) : FArquivo(arquivo) {}
  std::uint64_t gravados() const { return FGravados; }
  std::string sha256() { return hexadecimal(FSha256.finalizar()); }
  const std::error_code& erro() const { return FErro; }

 protected:
  std::streamsize xsputn(const char* dados, std::streamsize n) override {
    // After the first error every write returns 0, so the ostream goes bad. The hash and the count
    // advance only for bytes that were written.
    if (FErro || !FArquivo.write(dados, static_cast<std::size_t>(n), FErro)) return 0;
    FSha256.atualizar(dados, static_cast<std::size_t>(n));
    FGravados += static_cast<std::uint64_t>(n);
    return n;
  }
  // A try begun again after one cut off midway writes the file from its start.
  pos_type seekoff(off_type posicao, std::ios_base::seekdir direcao, std::ios_base::openmode) override {
    // Only a seek to the very start is accepted; any other seek fails.
    if (posicao != 0 || direcao != std::ios_base::beg) return pos_type(off_type(-1));
    return recomecar();
  }
  pos_type seekpos(pos_type posicao, std::ios_base::openmode) override {
    if (posicao != pos_type(0)) return pos_type(off_type(-1));
    return recomecar();
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  pos_type recomecar() {
    // The file is restarted and the hash and count reset, so a retried download is judged by its
    // final bytes alone.
    if (FErro || !FArquivo.restart(FErro)) return pos_type(off_type(-1));
    FSha256 = TResumoSha256();
    FGravados = 0;
    return pos_type(0);
  }

  platform::TNewFile& FArquivo;
  TResumoSha256 FSha256;
  std::uint64_t FGravados = 0;
  std::error_code FErro;
};

// The folder of the copies fetched back, inside the backup folder: made when missing, never a link.
fs::path pastaDasRestauradas(const fs::path& pasta) {
  std::error_code ec;
  // status follows links, so the backup folder itself may be a link. The restored folder is
  // checked with symlink_status below, which refuses a link there.
  const fs::file_status estado = fs::status(pasta, ec);
  if (estado.type() == fs::file_type::not_found)
    throw std::runtime_error("A pasta de backup não existe: " + platform::utf8FromPath(pasta));
  if (estado.type() != fs::file_type::directory)
    throw std::runtime_error("A pasta de backup não é uma pasta: " + platform::utf8FromPath(pasta));
  const fs::path restauradas = pasta / platform::pathFromUtf8(kPastaRestauradas);
  // The error is ignored: an existing folder fails to be created but passes the type check that
  // follows.
  fs::create_directory(restauradas, ec);
  const fs::file_status proprio = fs::symlink_status(restauradas, ec);
  if (proprio.type() != fs::file_type::directory)
    throw std::runtime_error("A pasta das cópias restauradas não é uma pasta (" +
                             platform::fileTypeName(proprio.type()) + "): " + platform::utf8FromPath(restauradas));
  return restauradas;
}

// The version of the object to fetch, with the size and SHA-256 it must have (empty for an object sent
// before the service recorded digests: then the one written first).
struct TVersaoEscolhida {
  std::string versao;
  std::uint64_t tamanho = 0;
  std::uint64_t tamanhoNoArmazenamento = 0;
  std::string sha256;
  std::string etag;
};

TVersaoEscolhida escolherVersao(TClienteS3& cliente, const TConfiguracaoCopiaExterna& c, const std::string& chave) {
  // The record is searched under "bucket/key".
  const std::optional<TCopiaRegistrada> registrada = copiaRegistrada(c.arquivoRegistro, c.destino.bucket + "/" + chave);
  std::vector<TVersaoListadaS3> versoes;
  try {
    versoes = cliente.listarVersoes(chave);
  } catch (const EErroS3& e) {
    // Keys that may not list versions: the current version alone.
    if (e.codigoHttp() != 403) throw;
    const TVersaoS3 atual = cliente.consultarVersao(chave);
    // The fallback lists one version, with no modification time.
    versoes.push_back({atual.versao, false, atual.tamanho, {}});
  }
  // Delete markers hold no bytes to fetch.
  std::erase_if(versoes, [](const TVersaoListadaS3& v) { return v.marcadorExclusao; });
  if (versoes.empty())
    throw std::runtime_error("o objeto não existe no armazenamento: " + c.destino.bucket + "/" + chave);
  // The recorded version first, then the others oldest first: a replacement comes after what it replaced.
  std::stable_sort(versoes.begin(), versoes.end(), [&](const TVersaoListadaS3& a, const TVersaoListadaS3& b) {
    const bool ra = registrada && !registrada->versao.empty() && a.versao == registrada->versao;
    const bool rb = registrada && !registrada->versao.empty() && b.versao == registrada->versao;
    if (ra != rb) return ra;
    return a.modificado < b.modificado;
  });
  // S3 gives "null" as the version id of an object stored without versioning; it is sent as no
  // version.
  const auto semNulo = [](const std::string& v) { return v == "null" ? std::string() : v; };
  std::optional<TVersaoEscolhida> primeira;
  // At most 50 versions are queried, one request each.
  constexpr std::size_t kMaximoConsultas = 50;
  for (std::size_t i = 0; i < versoes.size() && i < kMaximoConsultas; ++i) {
    const TVersaoListadaS3& v = versoes[i];
    const TVersaoS3 detalhe = cliente.consultarVersao(chave, semNulo(v.versao));
    TVersaoEscolhida escolhida{semNulo(v.versao), detalhe.tamanho, detalhe.tamanho, detalhe.sha256, detalhe.etag};
    if (!primeira) primeira = escolhida;
    if (registrada) {
      // With a record, the first version whose stated SHA-256 and size both match wins. Without
      // one, the first version that states a 64-character digest wins.
      if (detalhe.sha256 == registrada->sha256 && detalhe.tamanho == registrada->tamanho) {
        escolhida.sha256 = registrada->sha256;
        return escolhida;
      }
    } else if (detalhe.sha256.size() == 64) {
      return escolhida;
    }
  }
  // No match: the first queried version is fetched with the recorded values, so the checks after
  // the download refuse it unless its bytes agree.
  if (registrada) {
    // No version says it holds what was sent: the one recorded (or the oldest) is fetched and refused
    // below unless its bytes are those the record names.
    TVersaoEscolhida escolhida = *primeira;
    escolhida.sha256 = registrada->sha256;
    escolhida.tamanho = registrada->tamanho;
    return escolhida;
  }
  // No record and no digest: the SHA-256 is cleared, so the size and the ETag judge the download.
  primeira->sha256.clear();
  return *primeira;
}

}  // namespace

std::optional<std::chrono::sys_seconds> bloqueioDasCopias(const TConfiguracaoCopiaExterna& c) {
  if (c.diasBloqueio <= 0) return std::nullopt;
  const auto agora = c.relogio ? c.relogio() : std::chrono::system_clock::now();
  // With diasBloqueio 30, a clock at 10:15:30.7 gives 10:15:30 thirty days later.
  return std::chrono::floor<std::chrono::seconds>(agora) + std::chrono::days(c.diasBloqueio);
}

std::string prefixoInvalido(const std::string& prefixo) {
  // Control characters are checked before the trim, so a trailing line feed cannot be trimmed away
  // into acceptance.
  for (const char ch : prefixo) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return "o prefixo não pode conter caracteres de controle";
  }
  const std::string_view p = texto::trim(prefixo);
  if (p.empty()) return "";
  if (p.front() == '/') return "o prefixo não pode começar com \"/\"";
  // One trailing '/' is dropped: "a/b/" passes. "a//" leaves "a/", whose empty last segment is
  // refused. An empty or blank prefix passes.
  std::string_view resto = p.back() == '/' ? p.substr(0, p.size() - 1) : p;
  for (;;) {
    const std::size_t barra = resto.find('/');
    const std::string_view segmento = resto.substr(0, barra);
    if (segmento.empty()) return "o prefixo não pode ter segmentos vazios (\"//\")";
    if (segmento == "..") return "o prefixo não pode conter o segmento \"..\"";
    if (barra == std::string_view::npos) break;
    resto.remove_prefix(barra + 1);
  }
  return "";
}

std::optional<TCopiaRegistrada> copiaRegistrada(const fs::path& arquivo, const std::string& objeto) {
  std::optional<TCopiaRegistrada> achada;
  // When the same object appears more than once, the last line wins.
  for (TCopiaRegistrada& c : lerRegistro(arquivo))
    if (c.objeto == objeto) achada = std::move(c);
  return achada;
}

void registrarCopia(const fs::path& arquivo, const TCopiaRegistrada& copia) {
  // The record is silently left alone when there is no record file, when the key has a line break,
  // or when the SHA-256 or version would not fit one field.
  if (arquivo.empty() || copia.objeto.find_first_of("\r\n") != std::string::npos || !cabeNumaLinha(copia.sha256) ||
      (!copia.versao.empty() && !cabeNumaLinha(copia.versao)))
    return;
  std::vector<TCopiaRegistrada> copias = lerRegistro(arquivo);
  std::erase_if(copias, [&](const TCopiaRegistrada& c) { return c.objeto == copia.objeto; });
  // The earlier entry for the object is removed and the new one goes at the end, so trimming keeps
  // it.
  copias.push_back(copia);
  gravarRegistro(arquivo, copias);
}

void esquecerCopia(const fs::path& arquivo, const std::string& objeto) {
  if (arquivo.empty()) return;
  std::vector<TCopiaRegistrada> copias = lerRegistro(arquivo);
  // When nothing was removed, the file is not rewritten.
  if (std::erase_if(copias, [&](const TCopiaRegistrada& c) { return c.objeto == objeto; }) == 0) return;
  gravarRegistro(arquivo, copias);
}

std::string sha256DoArquivo(const fs::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) throw std::system_error(std::make_error_code(std::errc::io_error), "não foi possível ler o arquivo");
  TResumoSha256 sha;
  std::vector<char> buffer(1024 * 1024);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    sha.atualizar(buffer.data(), n);
  }
  // bad() separates a read failure from the normal end of file.
  if (in.bad()) throw std::system_error(std::make_error_code(std::errc::io_error), "falha ao ler o arquivo");
  return hexadecimal(sha.finalizar());
}

std::string nomeCopiaInvalido(const std::string& nome) {
  if (nome.empty()) return "nome vazio";
  // "." and any ".." are refused, so "a..b" fails too.
  if (nome == "." || nome.find("..") != std::string::npos) return "o nome não pode conter \"..\"";
  for (const char ch : nome) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '/' || ch == '\\' || ch == ':') return "o nome não pode conter pastas";
    if (c < 0x20 || c == 0x7F) return "o nome não pode conter caracteres de controle";
  }
  return "";
}

TCopiaRestaurada restaurarCopiaExterna(const TConfiguracaoCopiaExterna& c, const std::string& nome,
                                       const fs::path& pasta) {
  // The name and the prefix are checked before any folder is made and before any request is sent.
  if (const std::string invalido = nomeCopiaInvalido(nome); !invalido.empty())
    throw std::runtime_error("Nome de arquivo inválido: " + invalido);
  if (const std::string invalido = prefixoInvalido(c.prefixo); !invalido.empty())
    throw std::runtime_error("prefixo inválido em backupTool/copiaExterna: " + invalido);
  const fs::path restauradas = pastaDasRestauradas(pasta);
  const fs::path destino = restauradas / platform::pathFromUtf8(nome);
  std::error_code ec;
  // symlink_status makes a dangling link at the destination count as existing.
  if (fs::exists(fs::symlink_status(destino, ec)))
    throw std::runtime_error("O arquivo já existe na pasta de backup: " + platform::utf8FromPath(destino));
  const std::string chave = chaveObjetoCopia(c.prefixo, c.cnpj, nome);
  TClienteS3 cliente(c.destino, c.ambiente);
  const TVersaoEscolhida versao = escolherVersao(cliente, c, chave);

  // A new private file, never through a link; one an earlier, killed fetch left (or anything put there)
  // goes first: nobody else writes this folder while the pass lock is held.
  const fs::path parcial = restauradas / platform::pathFromUtf8(nome + kSufixoParcial);
  std::unique_ptr<platform::TNewFile> novo = platform::TNewFile::create(parcial, ec);
  if (!novo && ec == std::errc::file_exists) {
    std::error_code removido;
    fs::remove(parcial, removido);
    // Only one retry, and only when the failure was that the file already exists.
    novo = platform::TNewFile::create(parcial, ec);
  }
  if (!novo) throw std::system_error(ec, "não foi possível criar o arquivo " + platform::utf8FromPath(parcial));
  // From here until confirmar, any exception deletes the ".parcial" file.
  TArquivoProvisorio provisorio(parcial);
  TSaidaBaixada saida(*novo);
  std::ostream fluxo(&saida);
  try {
    cliente.baixarArquivo(chave, fluxo, versao.versao, versao.tamanhoNoArmazenamento);
  } catch (const std::system_error&) {
    // When the sink recorded an error, that error is reported in place of the one the client
    // threw.
    if (saida.erro()) throw std::system_error(saida.erro(), "falha ao gravar o arquivo baixado");
    throw;
  }
  const std::uint64_t tamanho = saida.gravados();
  // A known SHA-256 means both the size and the digest must match. Otherwise the size and, where
  // it can be compared, the ETag are checked.
  if (!versao.sha256.empty()) {
    if (tamanho != versao.tamanho)
      throw std::runtime_error("O arquivo baixado tem " + std::to_string(tamanho) + " bytes; o envio registrou " +
                               std::to_string(versao.tamanho) +
                               ": o objeto foi encurtado ou substituído no armazenamento");
    if (saida.sha256() != versao.sha256)
      throw std::runtime_error(
          "O arquivo baixado não confere com o SHA-256 registrado no envio: o objeto foi substituído no "
          "armazenamento");
  } else {
    if (tamanho != versao.tamanho)
      throw std::runtime_error("O arquivo baixado tem " + std::to_string(tamanho) + " bytes; o armazenamento tem " +
                               std::to_string(versao.tamanho));
    // A multipart ETag tells only when the parts had the size this configuration sends.
    const std::size_t traco = versao.etag.find('-');
    std::uint64_t parte = 0;
    if (traco != std::string::npos)
      parte = c.ambiente.tamanhoParte == 0 ? kTamanhoParteS3Padrao : c.ambiente.tamanhoParte;
    // For a plain ETag (no '-') parte stays 0, and the short-circuit skips the division. For
    // multipart, 20 MiB with 8 MiB parts needs "-3", since (20+8-1)/8 is 3.
    const bool comparavel =
        versao.etag.size() >= 32 &&
        (traco == std::string::npos || versao.etag.substr(traco + 1) == std::to_string((tamanho + parte - 1) / parte));
    // An ETag that cannot be compared leaves the size as the only check.
    if (comparavel && etagDoArquivo(parcial, parte) != versao.etag)
      throw std::runtime_error("O arquivo baixado não confere com a soma MD5 do armazenamento");
  }
  // Data reaches the disk before the final name exists.
  novo->sync(ec);
  if (ec) throw std::system_error(ec, "falha ao gravar o arquivo baixado");
  if (!novo->isAt(parcial))
    throw std::runtime_error("O arquivo provisório foi trocado durante a restauração: " +
                             platform::utf8FromPath(parcial));
  // The file is closed before it is renamed.
  novo.reset();
  // Never replaces: a destination that appeared meanwhile makes this fail, and the ".parcial" file
  // is then deleted.
  platform::renameNoReplace(parcial, destino, ec);
  if (ec) throw std::system_error(ec, "não foi possível dar o nome final ao arquivo baixado");
  provisorio.confirmar();
  // The folder is synced so that the new name itself persists.
  platform::syncFolder(restauradas);
  return {destino, tamanho, !versao.sha256.empty()};
}

}  // namespace velto
