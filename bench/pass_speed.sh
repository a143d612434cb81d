#!/usr/bin/env bash
# A whole pass of the service (backup, test restore, replacement, compression, retention) on a database of
# varied rows, against the same steps run by hand one after the other with the tools' default options:
# gbak -b over a connection, gbak -c, a copy of the restored database beside the live one, 7z a.
#
#   bench/pass_speed.sh [ROWS]        (default 1500000 rows, about 250 MB; run as root after the build)
#   REPEAT=5 bench/pass_speed.sh      (runs, alternating which goes first; default 3)
#
# Uses build/bin/velto-backup-tool (or $VELTO_BIN); builds nothing. Needs the local Firebird server
# (scripts/firebird-server start). The database (sales: names, cities, amounts, dates, random codes, notes,
# two indexes) is made once and kept in /var/tmp/velto-bench. The service's backup folder is writable for
# the server's user, as docs/operation.md ("How a pass goes fast") advises, so that the server's services
# manager makes the backup.
# Prints each run, then the medians: hand and service seconds, their ratio, both archive sizes and the
# service's peak resident memory (VmHWM; gbak and 7z are child processes and not in it).
# Goals: ratio <= 0.5, service archive <= 1.10 x the hand one, peak memory <= 20 MB.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${VELTO_BIN:-build/bin/velto-backup-tool}
[ -x "$bin" ] || { echo "pass_speed: $bin is missing; build first (scripts/test or cmake --build build)" >&2; exit 1; }
scripts/firebird-server status >/dev/null || { echo "pass_speed: start the server: scripts/firebird-server start" >&2; exit 1; }
LINHAS=${1:-1500000}
REPEAT=${REPEAT:-3}
USUARIO=${VELTO_MAINT_USER:-zuqtev8mlrcwbsy}
SENHA=${VELTO_MAINT_PASSWORD:-q7w%hs/ek|}
sysdba=$(scripts/firebird-server sysdba-password)

CACHE=/var/tmp/velto-bench
mkdir -p "$CACHE"
chown firebird:firebird "$CACHE"
trabalho=$(mktemp -d "$CACHE/speed.XXXXXX")
chown firebird:firebird "$trabalho"
pid=""
limpar() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$trabalho"
}
trap limpar EXIT
calc() { awk "BEGIN { printf \"%.6f\", $* }"; }
mediana() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The sales database of $LINHAS rows, made in batches of 100 000 (one transaction each).
modelo="$CACHE/VENDAS_${LINHAS}.FDB"
if [ ! -f "$modelo" ]; then
  provisorio="$CACHE/VENDAS_${LINHAS}.criando.fdb"
  rm -f "$provisorio"
  echo "pass_speed: creating a database of $LINHAS sales in $modelo (once)" >&2
  ISC_USER=SYSDBA ISC_PASSWORD="$sysdba" isql-fb -q -b >/dev/null <<SQL
CREATE DATABASE 'localhost:$provisorio' PAGE_SIZE 8192;
CREATE TABLE VENDA (ID INTEGER NOT NULL PRIMARY KEY, CLIENTE VARCHAR(60), CIDADE VARCHAR(40), VALOR NUMERIC(15,2),
  DATA_VENDA DATE, CODIGO CHAR(16), OBS VARCHAR(200));
COMMIT;
SQL
  for ((k = 0; k * 100000 < LINHAS; k++)); do
    ate=$(((k + 1) * 100000 < LINHAS ? (k + 1) * 100000 : LINHAS))
    ISC_USER=SYSDBA ISC_PASSWORD="$sysdba" isql-fb -q -b "localhost:$provisorio" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = $((k * 100000));
BEGIN
  WHILE (i < $ate) DO
  BEGIN
    INSERT INTO VENDA VALUES (:i,
      DECODE(MOD(:i*7,13),0,'Maria',1,'João',2,'Ana',3,'Pedro',4,'Lucas',5,'Julia',6,'Marcos',7,'Paula',8,'Rafael',
        9,'Carla',10,'Bruno',11,'Fernanda','Tiago') || ' ' || DECODE(MOD(:i*11,9),0,'Silva',1,'Santos',2,'Oliveira',
        3,'Souza',4,'Lima',5,'Pereira',6,'Costa',7,'Ferreira','Almeida') || ' ' || CAST(MOD(:i*31, 997) AS VARCHAR(5)),
      DECODE(MOD(:i,7),0,'São Paulo',1,'Curitiba',2,'Recife',3,'Belo Horizonte',4,'Porto Alegre',5,'Salvador','Manaus'),
      CAST(RAND()*10000 AS NUMERIC(15,2)),
      DATEADD(CAST(RAND()*3650 AS INTEGER) DAY TO DATE '2015-01-01'),
      SUBSTRING(REPLACE(UUID_TO_CHAR(GEN_UUID()),'-','') FROM 1 FOR 16),
      IIF(MOD(:i,3)=0, 'Entrega agendada para o período da tarde, cliente pediu nota fiscal',
        IIF(MOD(:i,5)=0,'Pagamento em ' || CAST(MOD(:i,12)+1 AS VARCHAR(2)) || ' parcelas', NULL)));
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
  done
  ISC_USER=SYSDBA ISC_PASSWORD="$sysdba" isql-fb -q -b "localhost:$provisorio" >/dev/null <<SQL
CREATE INDEX IX_VENDA_DATA ON VENDA (DATA_VENDA);
CREATE INDEX IX_VENDA_CLIENTE ON VENDA (CLIENTE);
COMMIT;
SQL
  mv "$provisorio" "$modelo"
fi

# A fresh live database for each run, a copy of the model owned by the server.
banco_vivo() {
  local pasta=$1
  rm -rf "$pasta"; mkdir -p "$pasta"; chown firebird:firebird "$pasta"
  cp "$modelo" "$pasta/VENDAS.FDB"; chown firebird:firebird "$pasta/VENDAS.FDB"
  echo "$pasta/VENDAS.FDB"
}

# The steps by hand with default options: prints the seconds and the archive's size in bytes.
passo_manual() {
  local pasta="$trabalho/manual" banco nome t0
  banco=$(banco_vivo "$pasta/banco")
  mkdir -p "$pasta/backup" "$pasta/tmp"
  nome="$pasta/backup/VENDAS"
  sync
  t0=$EPOCHREALTIME
  ISC_PASSWORD="$SENHA" gbak -b -user "$USUARIO" "localhost:$banco" "$nome.FBK" >"$nome.log" 2>&1
  ISC_PASSWORD="$SENHA" gbak -c -v -user "$USUARIO" "$nome.FBK" "$pasta/tmp/VENDAS.fdb" >"${nome}_RESTORE.log" 2>&1
  cp "$pasta/tmp/VENDAS.fdb" "$banco.novo"
  7z a "$nome.zip" "$nome.FBK" "${nome}_RESTORE.log" >/dev/null
  echo "$(calc "$EPOCHREALTIME - $t0") $(stat -c %s "$nome.zip")"
}

# One scheduled pass with restore, replacement and compression: prints its seconds (from its "Banco: "
# line to its "Finalizado processo do banco: " line), the archive's size and VmHWM in kB.
passo_servico() {
  local pasta="$trabalho/servico" banco log="" t0="" t1="" fim=$((SECONDS + 1800)) espera arquivos linhas
  banco=$(banco_vivo "$pasta/banco")
  mkdir -p "$pasta/log" "$pasta/backup" "$pasta/backup-log" "$pasta/tmp"
  # The server writes the backup itself where it may.
  chown firebird:firebird "$pasta/backup"; chmod 0700 "$pasta/backup"
  cp "$bin" "$pasta/velto-backup-tool"
  [ "$(date +%-S)" -lt 50 ] || sleep $((61 - $(date +%-S)))
  cat >"$pasta/VeltoConfiguracao.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<configuracao>
  <caminhoLog>$pasta/log/</caminhoLog>
  <bancos><banco><hostName>localhost</hostName><dataBase>$banco</dataBase><padrao>1</padrao></banco></bancos>
  <backupTool>
    <prefixo>BENCH_</prefixo><extensao>FBK</extensao><quantidade>5</quantidade>
    <caminho>$pasta/backup/</caminho><caminhoLog>$pasta/backup-log/</caminhoLog>
    <horarios><horario><hora>$(date +%H:%M)</hora><compactar>1</compactar><restaurar>1</restaurar><substituir>1</substituir>
      <dias><segunda>1</segunda><terca>1</terca><quarta>1</quarta><quinta>1</quinta><sexta>1</sexta><sabado>1</sabado><domingo>1</domingo></dias>
    </horario></horarios>
  </backupTool>
</configuracao>
XML
  sync
  TMPDIR="$pasta/tmp" "$pasta/velto-backup-tool" 2>"$pasta/stderr.txt" &
  pid=$!
  exec {espera}<> <(:)
  while [ -z "$t1" ]; do
    if [ "$SECONDS" -ge "$fim" ] || [ ! -d /proc/"$pid" ]; then
      echo "pass_speed: no pass ended" >&2
      cat "$pasta/stderr.txt" >&2
      exit 1
    fi
    if [ -z "$log" ]; then
      arquivos=("$pasta"/log/VeltoBackupTool_*.log)
      [ -f "${arquivos[0]}" ] && log=${arquivos[0]}
    fi
    if [ -n "$log" ]; then
      mapfile -t linhas <"$log"
      [ -z "$t0" ] && [[ "${linhas[*]}" == *"Banco: "* ]] && t0=$EPOCHREALTIME
      [[ "${linhas[*]}" == *"Finalizado processo do banco: "* ]] && t1=$EPOCHREALTIME
    fi
    read -r -t 0.01 -u "$espera" _ || true
  done
  exec {espera}<&-
  local hwm
  hwm=$(awk '/^VmHWM/ {print $2}' /proc/"$pid"/status)
  kill -TERM "$pid"
  wait "$pid" || { echo "pass_speed: the service did not exit cleanly" >&2; exit 1; }
  pid=""
  for linha in "Substituição concluída" "Compactação concluída"; do
    [[ "$(<"$log")" == *"$linha"* ]] || { echo "pass_speed: no \"$linha\"; see $log" >&2; cat "$log" >&2; exit 1; }
  done
  grep -q "gerenciador de serviços" "$pasta"/backup-log/*.log ||
    echo "pass_speed: the backup was not made by the server's services manager" >&2
  local zip=("$pasta"/backup/*.zip)
  echo "$(calc "$t1 - $t0") $(stat -c %s "${zip[0]}") $hwm"
}

printf '%-5s %10s %10s %7s %14s %14s %10s\n' "run" "hand s" "service s" "ratio" "hand zip MB" "service zip MB" "VmHWM MB"
declare -a M S R ZM ZS H
for r in $(seq "$REPEAT"); do
  if [ $((r % 2)) -eq 1 ]; then
    read -r m zm < <(passo_manual); rm -rf "$trabalho/manual"
    read -r s zs hwm < <(passo_servico); rm -rf "$trabalho/servico"
  else
    read -r s zs hwm < <(passo_servico); rm -rf "$trabalho/servico"
    read -r m zm < <(passo_manual); rm -rf "$trabalho/manual"
  fi
  M+=("$m"); S+=("$s"); R+=("$(calc "$s / $m")"); ZM+=("$zm"); ZS+=("$zs"); H+=("$hwm")
  printf '%-5s %10.2f %10.2f %7.3f %14.2f %14.2f %10.1f\n' "$r" "$m" "$s" "$(calc "$s / $m")" \
    "$(calc "$zm / 1048576")" "$(calc "$zs / 1048576")" "$(calc "$hwm / 1024")"
done
printf '%-5s %10.2f %10.2f %7.3f %14.2f %14.2f %10.1f\n' "median" "$(mediana "${M[@]}")" "$(mediana "${S[@]}")" \
  "$(mediana "${R[@]}")" "$(calc "$(mediana "${ZM[@]}") / 1048576")" "$(calc "$(mediana "${ZS[@]}") / 1048576")" \
  "$(calc "$(mediana "${H[@]}") / 1024")"
echo "database: $(du -m "$modelo" | cut -f1) MB ($LINHAS rows); archive ratio service/hand: $(calc "$(mediana "${ZS[@]}") / $(mediana "${ZM[@]}")")"
