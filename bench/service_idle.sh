#!/usr/bin/env bash
# The idle service: how often its threads wake up and how much CPU it takes while no pass is due.
#
#   bench/service_idle.sh [seconds]        (default 60; run as root after the build)
#
# Uses build/bin/velto-backup-tool (or $VELTO_BIN); builds nothing. The service runs from a temporary
# folder beside a configuration with one database and one weekly time that applies on no weekday, so
# it sleeps: no time comes, and the configuration's folder is watched by the system. After it has started it is measured over the given
# time: the voluntary and involuntary context switches of all its threads (/proc/<pid>/task/*/status;
# every wake-up of a sleeping thread is one voluntary switch), its user and system CPU time
# (/proc/<pid>/stat), its threads and its peak resident memory (VmHWM). Goal: at most one wake-up per
# second, aim 0.1.
set -euo pipefail
cd "$(dirname "$0")/.."

duracao=${1:-60}
bin=${VELTO_BIN:-build/bin/velto-backup-tool}
[ -x "$bin" ] || { echo "service_idle: $bin is missing; build first (scripts/test or cmake --build build)" >&2; exit 1; }

pasta=$(mktemp -d /tmp/velto-bench-idle.XXXXXX)
pid=""
limpar() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$pasta"
}
trap limpar EXIT

cp "$bin" "$pasta/velto-backup-tool"
cat >"$pasta/VeltoConfiguracao.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<configuracao>
  <caminhoLog>$pasta/log/</caminhoLog>
  <bancos><banco><hostName>localhost</hostName><dataBase>$pasta/NENHUM.FDB</dataBase><padrao>1</padrao></banco></bancos>
  <backupTool>
    <caminho>$pasta/backup/</caminho><caminhoLog>$pasta/backup/</caminhoLog><quantidade>5</quantidade>
    <horarios><horario><hora>02:00</hora><dias><segunda>0</segunda></dias></horario></horarios>
  </backupTool>
</configuracao>
XML

"$pasta/velto-backup-tool" 2>"$pasta/stderr.txt" &
pid=$!
for _ in $(seq 100); do
  grep -qs "Iniciado" "$pasta"/log/VeltoBackupTool_*.log && break
  sleep 0.1
done
grep -qs "Iniciado" "$pasta"/log/VeltoBackupTool_*.log || { echo "service_idle: the service did not start" >&2; exit 1; }
sleep 2  # past the start's first check and look at the file

trocas() {  # voluntary and involuntary context switches, summed over the threads
  cat /proc/"$pid"/task/*/status 2>/dev/null |
    awk '/^voluntary_ctxt_switches/ {v += $2} /^nonvoluntary_ctxt_switches/ {n += $2} END {print v + 0, n + 0}'
}
cpu() { awk '{print $14 + $15}' /proc/"$pid"/stat; }  # utime + stime in clock ticks

read -r v0 n0 < <(trocas)
c0=$(cpu)
t0=$(date +%s.%N)
sleep "$duracao"
read -r v1 n1 < <(trocas)
c1=$(cpu)
t1=$(date +%s.%N)
tarefas=(/proc/"$pid"/task/*)
threads=${#tarefas[@]}
hwm=$(awk '/^VmHWM/ {print $2}' /proc/"$pid"/status)
rss=$(awk '/^VmRSS/ {print $2}' /proc/"$pid"/status)
hz=$(getconf CLK_TCK)

kill -TERM "$pid"
codigo=0
wait "$pid" || codigo=$?
pid=""

awk -v v="$((v1 - v0))" -v n="$((n1 - n0))" -v c="$((c1 - c0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" \
  -v th="$threads" -v hwm="$hwm" -v rss="$rss" -v rc="$codigo" 'BEGIN {
  t = t1 - t0
  printf "service_idle: %.1f s measured, %d threads\n", t, th
  printf "  wake-ups (voluntary switches): %d = %.2f per second (goal: <= 1, aim 0.1)\n", v, v / t
  printf "  involuntary switches:          %d = %.2f per second\n", n, n / t
  printf "  CPU (user + system):           %.2f s = %.4f %% of one core\n", c / hz, 100 * c / hz / t
  printf "  memory: VmRSS %.1f MB, VmHWM %.1f MB\n", rss / 1024, hwm / 1024
  printf "  exit code after SIGTERM:       %d\n", rc
}'
[ "$codigo" -eq 0 ]
