#pragma once
// The wall clock and waiting on the system instead of polling it: local times, and a thread that sleeps
// until a folder changes, until the wall clock reaches a time (also when it gets there by a jump), or until
// another thread wakes it.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velto::platform {

// Broken-down local time of a point in time.
std::tm localTime(std::chrono::system_clock::time_point when);

// The instant of a local date and time (`tm_isdst` is ignored: the zone's rules for that date decide). A
// local time that a change to summer time skips is taken as the instant it would have been.
std::chrono::system_clock::time_point instanteLocal(const std::tm& local);

// A sleep of one thread that ends at a time of the wall clock or when another thread wakes it.
class TDespertador {
 public:
  enum class TMotivo {
    Acordado,  // `acordar` was called since the last sleep ended
    Relogio,   // the wall clock reached the time, or was set (a time change) while the thread slept
    Prazo,     // the limit of the sleep passed
  };

  TDespertador();
  ~TDespertador();
  TDespertador(const TDespertador&) = delete;
  TDespertador& operator=(const TDespertador&) = delete;

  // Sleeps until `acordar`, until the wall clock reaches `ate` (none: no such time) or until `limite` has
  // passed, whichever comes first. The wall clock is followed as it is, not as it was when the sleep
  // began: set forward past `ate`, or a machine that resumes after `ate`, ends the sleep at once; set
  // back, the sleep goes on until the clock gets to `ate` again, or ends early with Relogio (Linux tells
  // of every setting of the clock) so that the caller plans again.
  TMotivo dormir(std::optional<std::chrono::system_clock::time_point> ate, std::chrono::milliseconds limite);
  // From any thread; a call while nobody sleeps ends the next sleep at once.
  void acordar();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// The changes of the entries of one folder, as the system reports them, for one waiting thread.
class TObservadorPasta {
 public:
  enum class TEvento {
    Mudanca,   // an entry may have been created, written, replaced, renamed or deleted; or the folder
               // itself vanished or came back
    Acordado,  // `acordar` was called since the last wait ended
  };

  // Watches `pasta` for changes of the entry `nome` (the system may report other entries too; the
  // caller looks for itself). A folder that does not exist yet is watched from the first wait that finds it.
  TObservadorPasta(std::filesystem::path pasta, std::filesystem::path nome);
  ~TObservadorPasta();
  TObservadorPasta(const TObservadorPasta&) = delete;
  TObservadorPasta& operator=(const TObservadorPasta&) = delete;

  // Waits for a change or `acordar`. While the folder does not exist, or the system cannot watch it (out
  // of watches, say), nothing can be reported: the wait then lasts `intervaloSemPasta` and reports
  // Mudanca, so that the caller looks as a poll would, and the folder is watched from the first wait
  // that can.
  TEvento aguardar(std::chrono::milliseconds intervaloSemPasta);
  // From any thread; a call while nobody waits ends the next wait at once.
  void acordar();
  // True while the folder is watched by the system (false while it does not exist).
  bool observando() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace velto::platform
