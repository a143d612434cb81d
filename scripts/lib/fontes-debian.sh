# shellcheck shell=bash
# Sourced by the scripts that build a Debian root with mmdebstrap (fresh-machine-check, systemd-root).

# The host's Debian sources: sources.list and the .list/.sources files beside it that are signed by
# Debian's archive keys (any other repository's key is not in a fresh root).
fontes_do_host() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -qE '^[[:space:]]*(deb|Types:)' "$f" || continue
    if grep -qiE 'signed-by' "$f" && ! grep -qiE 'signed-by[:=][[:space:]]*/usr/share/keyrings/debian-archive' "$f"; then
      continue
    fi
    printf '%s\n' "$f"
  done
}

# mmdebstrap's --aptopt options for the apt settings the host needs to reach those sources (a proxy,
# snapshot dates), one a line.
opcoes_apt_do_host() {
  local f
  for f in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
    [ -f "$f" ] && grep -qiE 'proxy|Check-Valid-Until|Check-Date' "$f" && printf -- '--aptopt=%s\n' "$f"
  done
  return 0
}
