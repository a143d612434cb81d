#pragma once
// Case-insensitive text work on tool output that may be far larger than memory should hold: masking a
// name while the output streams by, and looking for failure texts in a saved tool log.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Replaces every occurrence of `alvo` (ASCII letters compared without regard to case) by `substituto`
// in a text that arrives in blocks of any size; an occurrence split across two blocks is replaced as
// well. Output goes to `saida` in pieces; nothing is added or dropped besides the replacements. Each block's
// whole lines go out with it: only the end of an unfinished line is held back.
class TMascaraStream {
 public:
  using TSaida = std::function<void(std::string_view)>;

  TMascaraStream(std::string alvo, std::string substituto, TSaida saida);

  void escrever(std::string_view bloco);
  // Passes on the bytes held back at the end of the text; call once after the last block.
  void finalizar();

 private:
  void mascarar(std::string_view texto);

  std::string FAlvo;
  std::string FSubstituto;
  TSaida FSaida;
  std::string FPendente;  // tail of the last block that may begin an occurrence
  std::string FTexto;     // the seam between two blocks, kept so a long run allocates nothing per block
};

// The whole replacement on one text, for short texts.
std::string mascararTexto(std::string_view texto, const std::string& alvo, const std::string& substituto);

// True when one of `textos` occurs in the file, ASCII letters compared without regard to case. Each
// occurrence of a text in `ignorar` counts as a blank first: a tool's output echoes the paths it was given,
// and what a path says is not the tool's message. The file is read in blocks. Fails with an error when the
// file cannot be read.
bool arquivoContemAlgum(const std::filesystem::path& arquivo, const std::vector<std::string>& textos,
                        const std::vector<std::string>& ignorar = {});

}  // namespace velto
