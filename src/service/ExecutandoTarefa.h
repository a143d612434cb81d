#pragma once
// The process-wide mark of a backup pass in progress.

#include <atomic>

namespace velto {

// True while a backup pass runs. Raised by the scheduler's task just before its thread starts and
// lowered by that thread when its work has ended; read by the stop handler, the scheduler and the
// configuration watcher.
extern std::atomic<bool> executandoTarefa;

}  // namespace velto
