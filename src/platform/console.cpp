// std::ostream over writeToStandard, the same on every OS: what differs is how each write goes out.

#include <array>
#include <streambuf>

#include "platform/Console.h"

namespace velto::platform {

namespace {

class TStandardStreamBuffer final : public std::streambuf {
 public:
  explicit TStandardStreamBuffer(TStandardStream stream) : FStream(stream) {
    setp(FBuffer.data(), FBuffer.data() + FBuffer.size());
  }
  // What is left goes out when the program ends.
  ~TStandardStreamBuffer() override { sync(); }
  TStandardStreamBuffer(const TStandardStreamBuffer&) = delete;
  TStandardStreamBuffer& operator=(const TStandardStreamBuffer&) = delete;

 protected:
  int_type overflow(int_type ch) override {
    // A console takes whole characters only: the bytes of one cut by the end of the buffer wait for the next
    // write.
    const std::size_t cheio = static_cast<std::size_t>(pptr() - pbase());
    std::size_t corte = cheio;
    for (std::size_t i = cheio; i > 0 && cheio - i < 3; --i) {
      const auto byte = static_cast<unsigned char>(FBuffer[i - 1]);
      if ((byte & 0xC0) == 0x80) continue;
      const std::size_t tamanho = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (i - 1 + tamanho > cheio) corte = i - 1;
      break;
    }
    if (!writeToStandard(FStream, {pbase(), corte})) return traits_type::eof();
    const std::size_t resto = cheio - corte;
    for (std::size_t i = 0; i < resto; ++i) FBuffer[i] = FBuffer[corte + i];
    setp(FBuffer.data(), FBuffer.data() + FBuffer.size());
    pbump(static_cast<int>(resto));
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
  }

  int sync() override {
    const std::size_t cheio = static_cast<std::size_t>(pptr() - pbase());
    setp(FBuffer.data(), FBuffer.data() + FBuffer.size());
    return cheio == 0 || writeToStandard(FStream, {FBuffer.data(), cheio}) ? 0 : -1;
  }

 private:
  TStandardStream FStream;
  std::array<char, 4096> FBuffer{};
};

}  // namespace

std::ostream& standardOutput() {
  static TStandardStreamBuffer buffer(TStandardStream::output);
  static std::ostream stream(&buffer);
  return stream;
}

std::ostream& standardError() {
  static TStandardStreamBuffer buffer(TStandardStream::error);
  static std::ostream stream(&buffer);
  // As std::cerr: written at once, after whatever standard output still holds.
  static const bool preparado = [] {
    stream.setf(std::ios::unitbuf);
    stream.tie(&standardOutput());
    return true;
  }();
  (void)preparado;
  return stream;
}

}  // namespace velto::platform
