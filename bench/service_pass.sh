#!/usr/bin/env bash
# One full backup pass of the service (backup, test restore, compression, retention) against the same
# gbak backup, gbak restore and 7z run by hand, and the service's peak memory during the pass.
#
#   bench/service_pass.sh [MB ...]        (default: 100 300; run as root after the build)
#   REPEAT=3 bench/service_pass.sh 300    (alternates hand run and service run three times)
#
# Uses build/bin/velto-backup-tool (or $VELTO_BIN); builds nothing. Needs the local Firebird server
# (scripts/firebird-server start). For each size it creates, once, a database of about that many MB (a
# table of random text filled through isql-fb) and keeps it in /var/tmp/velto-bench for later runs.
# The hand run uses the service's own command lines. The service's pass is timed from its "Banco: "
# line to its "Finalizado processo do banco: " line (the log is polled every 10 ms, without starting
# processes, which would take CPU from the tools); its peak resident
# memory is VmHWM of the service process right after the pass (gbak and 7z are children and not in it).
# The last column is the part of each run outside the tools (the service's own work between them): on a
# shared machine the tools' own times vary by several % from run to run, which this column does not.
# Goals: the pass within 2 % of the hand run; the peak memory flat in the database size, under 20 MB.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${VELTO_BIN:-build/bin/velto-backup-tool}
[ -x "$bin" ] || { echo "service_pass: $bin is missing; build first (scripts/test or cmake --build build)" >&2; exit 1; }
scripts/firebird-server status >/dev/null || { echo "service_pass: start the server: scripts/firebird-server start" >&2; exit 1; }
[ $# -gt 0 ] || set -- 100 300
REPEAT=${REPEAT:-1}

CACHE=/var/tmp/velto-bench
USUARIO=${VELTO_MAINT_USER:-zuqtev8mlrcwbsy}
SENHA=${VELTO_MAINT_PASSWORD:-q7w%hs/ek|}
sysdba=$(scripts/firebird-server sysdba-password)
mkdir -p "$CACHE"
chown firebird:firebird "$CACHE"

trabalho=$(mktemp -d "$CACHE/run.XXXXXX")
chown firebird:firebird "$trabalho"
pid=""
limpar() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$trabalho"
}
trap limpar EXIT

agora() { echo "$EPOCHREALTIME"; }
calc() { awk "BEGIN { printf \"%.6f\", $* }"; }

# A database of about $1 MB: rows of 1 000 characters of random hex text (about 770 rows a MB), filled
# in batches.
banco_de() {
  local mb=$1 arquivo="$CACHE/BENCH_${1}MB.FDB"
  if [ ! -f "$arquivo" ]; then
    local provisorio="$CACHE/BENCH_${mb}MB.criando.fdb" linhas=$((mb * 770)) lote feitas=0
    rm -f "$provisorio"
    echo "service_pass: creating a database of about $mb MB in $arquivo (once)" >&2
    ISC_USER=SYSDBA ISC_PASSWORD="$sysdba" isql-fb -q -b >/dev/null <<SQL
CREATE DATABASE 'localhost:$provisorio' PAGE_SIZE 8192 DEFAULT CHARACTER SET NONE;
CREATE TABLE DOCUMENTO (ID INTEGER NOT NULL PRIMARY KEY, TEXTO VARCHAR(1000));
COMMIT;
SQL
    while [ "$feitas" -lt "$linhas" ]; do
      lote=$((linhas - feitas < 20000 ? linhas - feitas : 20000))
      ISC_USER=SYSDBA ISC_PASSWORD="$sysdba" isql-fb -q -b "localhost:$provisorio" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = $feitas;
  DECLARE j INTEGER;
  DECLARE s VARCHAR(1000);
BEGIN
  WHILE (i < $((feitas + lote))) DO
  BEGIN
    s = ''; j = 0;
    WHILE (j < 31) DO BEGIN s = s || REPLACE(UUID_TO_CHAR(GEN_UUID()), '-', ''); j = j + 1; END
    INSERT INTO DOCUMENTO VALUES (:i, SUBSTRING(:s FROM 1 FOR 1000));
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
      feitas=$((feitas + lote))
    done
    mv "$provisorio" "$arquivo"
  fi
  echo "$arquivo"
}

# The service's steps by hand, with its command lines: prints the seconds taken in all and by the
# backup, the restore and 7z.
passo_manual() {
  local banco=$1 pasta="$trabalho/manual" nome
  rm -rf "$pasta"; mkdir -p "$pasta"
  nome="$pasta/BENCH_$(date +%Y%m%d_%H%M)"
  local t0 t1 t2 t3
  t0=$EPOCHREALTIME
  ISC_PASSWORD="$SENHA" gbak -b -g -l -t -v -user "$USUARIO" "localhost:$banco" "$nome.FBK" >"$nome.log" 2>&1
  t1=$EPOCHREALTIME
  ISC_PASSWORD="$SENHA" gbak -c -use_ -v -user "$USUARIO" "$nome.FBK" "$trabalho/tmp/$(basename "$nome").fdb" \
    >"${nome}_RESTORE.log" 2>&1
  t2=$EPOCHREALTIME
  rm -f "$trabalho/tmp/$(basename "$nome").fdb"
  7z a "$nome.zip" "$nome.FBK" "${nome}_RESTORE.log" >/dev/null
  t3=$EPOCHREALTIME
  rm -f "$nome.FBK" "${nome}_RESTORE.log"
  echo "$(calc "$EPOCHREALTIME - $t0") $(calc "$t1 - $t0") $(calc "$t2 - $t1") $(calc "$t3 - $t2")"
}

# One scheduled pass of the service on $1: prints the seconds of the pass, VmHWM in kB after the pass and
# before it, and the seconds each child process (backup, restore, 7z) ran, seen from /proc.
passo_servico() {
  local banco=$1 pasta="$trabalho/servico"
  rm -rf "$pasta"; mkdir -p "$pasta/log" "$pasta/backup/log"
  cp "$bin" "$pasta/velto-backup-tool"
  [ "$(date +%-S)" -lt 50 ] || sleep $((61 - $(date +%-S)))
  cat >"$pasta/VeltoConfiguracao.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<configuracao>
  <caminhoLog>$pasta/log/</caminhoLog>
  <bancos><banco><hostName>localhost</hostName><dataBase>$banco</dataBase><padrao>1</padrao></banco></bancos>
  <backupTool>
    <prefixo>BENCH_</prefixo><extensao>FBK</extensao><quantidade>5</quantidade>
    <caminho>$pasta/backup/</caminho><caminhoLog>$pasta/backup/log/</caminhoLog>
    <horarios><horario><hora>$(date +%H:%M)</hora><compactar>1</compactar><restaurar>1</restaurar><substituir>0</substituir>
      <dias><segunda>1</segunda><terca>1</terca><quarta>1</quarta><quinta>1</quinta><sexta>1</sexta><sabado>1</sabado><domingo>1</domingo></dias>
    </horario></horarios>
  </backupTool>
</configuracao>
XML
  TMPDIR="$trabalho/tmp" "$pasta/velto-backup-tool" 2>"$pasta/stderr.txt" &
  pid=$!
  # The wait forks nothing: a polling loop that started processes would take CPU from gbak and 7z.
  local espera linhas arquivos log="" t0="" t1="" ocioso="" fim=$((SECONDS + 1800)) f k agora_
  local -A inicio termino atual
  local -a filhos ordem=()
  exec {espera}<> <(:)
  while [ -z "$t1" ]; do
    if [ "$SECONDS" -ge "$fim" ] || [ ! -d /proc/"$pid" ]; then
      echo "service_pass: no pass ended" >&2
      exit 1
    fi
    if [ -z "$log" ]; then
      arquivos=("$pasta"/log/VeltoBackupTool_*.log)
      [ -f "${arquivos[0]}" ] && log=${arquivos[0]}
    fi
    if [ -n "$log" ]; then
      mapfile -t linhas <"$log"
      if [ -z "$t0" ] && [[ "${linhas[*]}" == *"Banco: "* ]]; then
        t0=$EPOCHREALTIME
        ocioso=$(awk '/^VmHWM/ {print $2}' /proc/"$pid"/status)
      fi
      [[ "${linhas[*]}" == *"Finalizado processo do banco: "* ]] && t1=$EPOCHREALTIME
    fi
    agora_=$EPOCHREALTIME
    atual=()
    for f in /proc/"$pid"/task/*/children; do
      filhos=()
      read -r -a filhos <"$f" 2>/dev/null || true
      for k in "${filhos[@]}"; do
        atual[$k]=1
        [ -n "${inicio[$k]:-}" ] || { inicio[$k]=$agora_; ordem+=("$k"); }
      done
    done
    for k in "${ordem[@]}"; do
      [ -n "${atual[$k]:-}" ] || [ -n "${termino[$k]:-}" ] || termino[$k]=$agora_
    done
    read -r -t 0.01 -u "$espera" _ || true
  done
  exec {espera}<&-
  local hwm
  hwm=$(awk '/^VmHWM/ {print $2}' /proc/"$pid"/status)
  kill -TERM "$pid"
  wait "$pid" || { echo "service_pass: the service did not exit cleanly" >&2; exit 1; }
  pid=""
  [[ "$(<"$log")" == *"Compactação concluída"* ]] || { echo "service_pass: the pass did not compress; see $log" >&2; tr -d '\r' <"$log" >&2; exit 1; }
  local passos=""
  for k in "${ordem[@]}"; do passos+=" $(calc "${termino[$k]:-$t1} - ${inicio[$k]}")"; done
  echo "$(calc "$t1 - $t0") $hwm $ocioso$passos"
}

mkdir -p "$trabalho/tmp"
chown firebird:firebird "$trabalho/tmp"
printf '%-8s %-6s %10s %10s %10s %12s %12s   %s\n' "size" "run" "hand s" "service s" "overhead" "VmHWM pass" \
  "VmHWM idle" "backup / restore / 7z s, hand | service    outside tools s, hand | service"
for mb in "$@"; do
  banco=$(banco_de "$mb")
  tamanho=$(du -m "$banco" | cut -f1)
  soma_m=0 soma_s=0
  for r in $(seq "$REPEAT"); do
    # Each run starts with the other's files gone and written out, and the order alternates, so that
    # neither run pays for the other's writes.
    if [ $((r % 2)) -eq 1 ]; then
      rm -rf "$trabalho/servico"; sync
      read -r m m1 m2 m3 < <(passo_manual "$banco")
      rm -rf "$trabalho/manual"; sync
      read -r s hwm ocioso s1 s2 s3 < <(passo_servico "$banco")
    else
      rm -rf "$trabalho/manual"; sync
      read -r s hwm ocioso s1 s2 s3 < <(passo_servico "$banco")
      rm -rf "$trabalho/servico"; sync
      read -r m m1 m2 m3 < <(passo_manual "$banco")
    fi
    soma_m=$(calc "$soma_m + $m"); soma_s=$(calc "$soma_s + $s")
    # Outside the tools: the time of the pass that no gbak or 7z run accounts for.
    fora_m=$(calc "$m - $m1 - $m2 - $m3"); fora_s=$(calc "$s - ${s1:-0} - ${s2:-0} - ${s3:-0}")
    printf '%-8s %-6s %10.2f %10.2f %9.2f%% %9.1f MB %9.1f MB   %.2f / %.2f / %.2f | %.2f / %.2f / %.2f   %.3f | %.3f\n' \
      "${tamanho}MB" "$r" "$m" "$s" "$(calc "100 * ($s - $m) / $m")" "$(calc "$hwm / 1024")" \
      "$(calc "$ocioso / 1024")" "$m1" "$m2" "$m3" "${s1:-0}" "${s2:-0}" "${s3:-0}" "$fora_m" "$fora_s"
  done
  if [ "$REPEAT" -gt 1 ]; then
    printf '%-8s %-6s %10.2f %10.2f %9.2f%%\n' "${tamanho}MB" "mean" "$(calc "$soma_m / $REPEAT")" \
      "$(calc "$soma_s / $REPEAT")" "$(calc "100 * ($soma_s - $soma_m) / $soma_m")"
  fi
done
