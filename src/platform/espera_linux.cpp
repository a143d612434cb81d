// Waiting on the system, Linux: an eventfd wakes the thread, a timerfd on the real-time clock keeps the
// wall-clock time (cancelled when the clock is set), inotify reports the folder.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>

#include "platform/Espera.h"
#include "platform/TextoSistema.h"

namespace velto::platform {

namespace {

[[noreturn]] void falhaSistema(const char* chamada) { throw std::system_error(errno, errnoCategory(), chamada); }

int descritor(int fd, const char* chamada) {
  if (fd < 0) falhaSistema(chamada);
  return fd;
}

// Empties an eventfd; true when it had been signalled.
bool esvaziar(int fd) {
  std::uint64_t n = 0;
  return ::read(fd, &n, sizeof n) == static_cast<ssize_t>(sizeof n);
}

void sinalizar(int fd) {
  const std::uint64_t um = 1;
  // EAGAIN only when the counter is full: the thread is already woken.
  [[maybe_unused]] const ssize_t escrito = ::write(fd, &um, sizeof um);
}

int milissegundos(std::chrono::milliseconds tempo) {
  if (tempo.count() <= 0) return 0;
  return tempo.count() > INT_MAX ? INT_MAX : static_cast<int>(tempo.count());
}

// poll, again after a signal.
int aguardarDescritores(pollfd* fds, nfds_t quantos, int timeout) {
  for (;;) {
    const int rc = ::poll(fds, quantos, timeout);
    if (rc >= 0) return rc;
    if (errno != EINTR) falhaSistema("poll");
  }
}

}  // namespace

// ---- Sleep until a time of the wall clock ---------------------------------------------------------------

struct TDespertador::TImpl {
  int evento = -1;
  int relogio = -1;
  ~TImpl() {
    if (evento >= 0) ::close(evento);
    if (relogio >= 0) ::close(relogio);
  }
};

TDespertador::TDespertador() : FImpl(std::make_unique<TImpl>()) {
  FImpl->evento = descritor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd");
  FImpl->relogio = descritor(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd_create");
}

TDespertador::~TDespertador() = default;

TDespertador::TMotivo TDespertador::dormir(std::optional<std::chrono::system_clock::time_point> ate,
                                           std::chrono::milliseconds limite) {
  using namespace std::chrono;
  pollfd fds[2] = {{FImpl->evento, POLLIN, 0}, {FImpl->relogio, POLLIN, 0}};
  nfds_t quantos = 1;
  if (ate) {
    // Absolute on the real-time clock: a clock set forward past it, or a resume after it, ends the sleep;
    // a clock set either way cancels it (read gives ECANCELED), so that the caller plans again.
    const auto ns = duration_cast<nanoseconds>(ate->time_since_epoch()).count();
    itimerspec quando{};
    quando.it_value.tv_sec = ns > 0 ? static_cast<time_t>(ns / 1'000'000'000) : 0;
    quando.it_value.tv_nsec = ns > 0 ? static_cast<long>(ns % 1'000'000'000) : 1;  // zero would disarm it
    if (::timerfd_settime(FImpl->relogio, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &quando, nullptr) != 0)
      falhaSistema("timerfd_settime");
    quantos = 2;
  }
  const int rc = aguardarDescritores(fds, quantos, milissegundos(limite));
  TMotivo motivo = TMotivo::Prazo;
  if (rc > 0 && (fds[0].revents & POLLIN) && esvaziar(FImpl->evento)) {
    motivo = TMotivo::Acordado;
  } else if (rc > 0 && quantos == 2 && fds[1].revents != 0) {
    std::uint64_t expiracoes = 0;
    [[maybe_unused]] const ssize_t lido = ::read(FImpl->relogio, &expiracoes, sizeof expiracoes);
    motivo = TMotivo::Relogio;
  }
  if (ate) {
    const itimerspec desarmado{};
    ::timerfd_settime(FImpl->relogio, 0, &desarmado, nullptr);
  }
  return motivo;
}

void TDespertador::acordar() { sinalizar(FImpl->evento); }

// ---- Changes of a folder --------------------------------------------------------------------------------

struct TObservadorPasta::TImpl {
  std::filesystem::path pasta;
  std::string nome;
  int inotify = -1;
  int evento = -1;
  std::atomic<int> vigia{-1};

  ~TImpl() {
    if (inotify >= 0) ::close(inotify);
    if (evento >= 0) ::close(evento);
  }

  bool armar() {
    if (inotify < 0) return false;
    // Every way the file can change: written in place, replaced by a rename or a new file, deleted, its
    // times set (IN_ATTRIB, or IN_MODIFY for the modification time alone).
    constexpr std::uint32_t eventos = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    vigia = ::inotify_add_watch(inotify, pasta.c_str(), eventos);
    return vigia >= 0;
  }

  enum class TLido { Nada, Escrita, Mudanca };

  // Reads what the system reported: a change of the file or of the folder itself, or the file written
  // without more (a save in progress, or a program that keeps it open).
  TLido lerEventos() {
    alignas(inotify_event) char buffer[16 * 1024];
    TLido lido = TLido::Nada;
    const auto mudou = [&] { lido = TLido::Mudanca; };
    for (;;) {
      const ssize_t n = ::read(inotify, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
        i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) {
          mudou();
          continue;
        }
        if (e->wd != vigia) continue;  // of a watch given up already
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
          // The folder is gone from its name (a renamed folder would be followed under its new name):
          // it is looked for again by name.
          ::inotify_rm_watch(inotify, vigia);
          vigia = -1;
          mudou();
          break;
        }
        if (e->len == 0 || nome != e->name) continue;
        if (e->mask != IN_MODIFY) mudou();
        else if (lido == TLido::Nada) lido = TLido::Escrita;
      }
    }
    return lido;
  }
};

TObservadorPasta::TObservadorPasta(std::filesystem::path pasta, std::filesystem::path nome)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->pasta = std::move(pasta);
  FImpl->nome = nome.native();
  // Without inotify (out of instances) every wait is a poll's interval.
  FImpl->inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  FImpl->evento = descritor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd");
  FImpl->armar();
}

TObservadorPasta::~TObservadorPasta() = default;

TObservadorPasta::TEvento TObservadorPasta::aguardar(std::chrono::milliseconds intervaloSemPasta) {
  // Writes without a close are reported once they have stopped for this long, so that a save in progress
  // is not read half-way; the close of the file reports at once.
  constexpr int kQuietude = 200;
  bool escrito = false;
  for (;;) {
    const bool semPasta = FImpl->vigia < 0;
    if (semPasta && FImpl->armar()) return TEvento::Mudanca;
    pollfd fds[2] = {{FImpl->evento, POLLIN, 0}, {FImpl->inotify, POLLIN, 0}};
    const int espera = semPasta ? milissegundos(intervaloSemPasta) : escrito ? kQuietude : -1;
    const int rc = aguardarDescritores(fds, FImpl->inotify >= 0 ? 2 : 1, espera);
    if (rc == 0) return TEvento::Mudanca;  // the writes stopped, or a poll's interval passed
    if (rc > 0 && (fds[0].revents & POLLIN) && esvaziar(FImpl->evento)) return TEvento::Acordado;
    if (rc > 0 && (fds[1].revents & POLLIN)) {
      const TImpl::TLido lido = FImpl->lerEventos();
      if (lido == TImpl::TLido::Mudanca) return TEvento::Mudanca;
      escrito = escrito || lido == TImpl::TLido::Escrita;
    }
  }
}

void TObservadorPasta::acordar() { sinalizar(FImpl->evento); }

bool TObservadorPasta::observando() const { return FImpl->vigia >= 0; }

std::tm localTime(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace velto::platform
