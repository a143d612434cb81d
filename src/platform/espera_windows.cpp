// Waiting on the system, Windows: an event wakes the thread, an absolute waitable timer keeps the
// wall-clock time (the system moves it with the clock), a change notification reports the folder.

#include <atomic>
#include <cstdint>
#include <system_error>

#include "platform/Espera.h"
#include "platform/WindowsApi.h"

namespace velto::platform {

namespace {

[[noreturn]] void falhaSistema(const char* chamada) { throw std::system_error(lastError(), chamada); }

HANDLE criado(HANDLE h, const char* chamada) {
  if (!h) falhaSistema(chamada);
  return h;
}

DWORD milissegundos(std::chrono::milliseconds tempo) {
  if (tempo.count() <= 0) return 0;
  // INFINITE is 0xFFFFFFFF: one less is the longest finite wait.
  return tempo.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(tempo.count());
}

}  // namespace

// ---- Sleep until a time of the wall clock ---------------------------------------------------------------

struct TDespertador::TImpl {
  HANDLE evento = nullptr;
  HANDLE relogio = nullptr;
  ~TImpl() {
    if (evento) ::CloseHandle(evento);
    if (relogio) ::CloseHandle(relogio);
  }
};

TDespertador::TDespertador() : FImpl(std::make_unique<TImpl>()) {
  FImpl->evento = criado(::CreateEventW(nullptr, FALSE, FALSE, nullptr), "CreateEvent");
  FImpl->relogio = criado(::CreateWaitableTimerW(nullptr, TRUE, nullptr), "CreateWaitableTimer");
}

TDespertador::~TDespertador() = default;

TDespertador::TMotivo TDespertador::dormir(std::optional<std::chrono::system_clock::time_point> ate,
                                           std::chrono::milliseconds limite) {
  using namespace std::chrono;
  HANDLE objetos[2] = {FImpl->evento, FImpl->relogio};
  DWORD quantos = 1;
  if (ate) {
    // A positive due time is absolute, in 100 ns since 1601 (UTC); the system moves such a timer with
    // the clock and signals it after a resume when its time has passed meanwhile.
    constexpr std::int64_t de1601a1970 = 116'444'736'000'000'000;
    const std::int64_t unidades =
        duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>(ate->time_since_epoch()).count() + de1601a1970;
    LARGE_INTEGER quando;
    quando.QuadPart = unidades > 0 ? unidades : 1;
    if (!::SetWaitableTimer(FImpl->relogio, &quando, 0, nullptr, nullptr, FALSE)) falhaSistema("SetWaitableTimer");
    quantos = 2;
  }
  const DWORD r = ::WaitForMultipleObjects(quantos, objetos, FALSE, milissegundos(limite));
  if (ate) ::CancelWaitableTimer(FImpl->relogio);
  if (r == WAIT_OBJECT_0) return TMotivo::Acordado;
  if (r == WAIT_OBJECT_0 + 1) return TMotivo::Relogio;
  if (r == WAIT_TIMEOUT) return TMotivo::Prazo;
  falhaSistema("WaitForMultipleObjects");
}

void TDespertador::acordar() { ::SetEvent(FImpl->evento); }

// ---- Changes of a folder --------------------------------------------------------------------------------

struct TObservadorPasta::TImpl {
  std::filesystem::path pasta;
  HANDLE evento = nullptr;
  std::atomic<HANDLE> mudanca{INVALID_HANDLE_VALUE};

  ~TImpl() {
    fechar();
    if (evento) ::CloseHandle(evento);
  }

  bool armar() {
    // Entries created, deleted or renamed, files written (their time or size changed), and their
    // attributes (a time set by hand comes as one where the system maps it onto the file system's).
    mudanca = ::FindFirstChangeNotificationW(pasta.c_str(), FALSE,
                                             FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                                 FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_ATTRIBUTES);
    return mudanca != INVALID_HANDLE_VALUE;
  }

  void fechar() {
    if (mudanca != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(mudanca);
    mudanca = INVALID_HANDLE_VALUE;
  }
};

TObservadorPasta::TObservadorPasta(std::filesystem::path pasta, std::filesystem::path)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->pasta = std::move(pasta);
  FImpl->evento = criado(::CreateEventW(nullptr, FALSE, FALSE, nullptr), "CreateEvent");
  FImpl->armar();
}

TObservadorPasta::~TObservadorPasta() = default;

TObservadorPasta::TEvento TObservadorPasta::aguardar(std::chrono::milliseconds intervaloSemPasta) {
  if (FImpl->mudanca == INVALID_HANDLE_VALUE) {
    if (FImpl->armar()) return TEvento::Mudanca;
    // Unwatched: a poll's interval.
    if (::WaitForSingleObject(FImpl->evento, milissegundos(intervaloSemPasta)) == WAIT_OBJECT_0)
      return TEvento::Acordado;
    return TEvento::Mudanca;
  }
  // The notification names no file, and a save is several changes (a temporary file made, written, renamed
  // over the old one): reported once the folder has been quiet this long, so that the caller's look
  // neither reads a save half-way nor holds the file open while the save renames over it (which wine
  // refuses whatever the sharing).
  constexpr DWORD kQuietude = 200;
  bool mudou = false;
  for (;;) {
    if (FImpl->mudanca == INVALID_HANDLE_VALUE) return TEvento::Mudanca;  // the folder went meanwhile
    HANDLE objetos[2] = {FImpl->evento, FImpl->mudanca};
    const DWORD r = ::WaitForMultipleObjects(2, objetos, FALSE, mudou ? kQuietude : INFINITE);
    if (r == WAIT_OBJECT_0) return TEvento::Acordado;
    if (r == WAIT_TIMEOUT && mudou) return TEvento::Mudanca;
    if (r != WAIT_OBJECT_0 + 1) falhaSistema("WaitForMultipleObjects");
    // Opened again rather than rearmed: an open notification would keep a deleted folder half-alive
    // (pending deletion), so that no folder of that name could be made again. What changes between the
    // close and the new notification is seen by the caller's look that follows.
    FImpl->fechar();
    FImpl->armar();
    mudou = true;
  }
}

void TObservadorPasta::acordar() { ::SetEvent(FImpl->evento); }

bool TObservadorPasta::observando() const { return FImpl->mudanca != INVALID_HANDLE_VALUE; }

std::tm localTime(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return tm;
}

}  // namespace velto::platform
