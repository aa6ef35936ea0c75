#!/usr/bin/env bash
# The camera receiver against Debian's vsftpd: the same `curl -T` uploads of a
# 64 MiB file and a 10 MB photo to each over 127.0.0.1, alternating, timed as
# whole curl processes. Prints the medians, the engine/vsftpd ratios (goal: at
# most 1.5, although the engine also checks, stages and syncs each photo before
# its 226) and the engine's peak resident memory during the 64 MiB transfer.
#
# Usage: bench/ftp_vs_vsftpd.sh [BUILD_DIR] [ROUNDS]   (needs vsftpd, curl, python3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-7}
engine_bin=$build/zentalo-engine
cloud_bin=$build/zentalo-fakecloud
vsftpd_bin=${VSFTPD:-/usr/sbin/vsftpd}
for f in "$engine_bin" "$cloud_bin" "$vsftpd_bin"; do
  [ -x "$f" ] || { echo "ftp_vs_vsftpd: missing $f (build first; vsftpd comes from scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/zn-ftp-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Content the receiver takes for a camera JPEG; random, so nothing compresses it on the way.
make_photo() {
  python3 - "$1" "$2" <<'PY'
import os, sys
with open(sys.argv[1], "wb") as f:
    f.write(b"\xff\xd8\xff\xe1" + os.urandom(int(sys.argv[2]) - 4))
PY
}
make_photo "$work/big.jpg" 67108864
make_photo "$work/photo.jpg" 10000000

# The stand-in cloud takes the engine's uploads, so its queue drains between rounds.
"$cloud_bin" -port 0 -store "$work/cloud" -no-auth >"$work/cloud.out" 2>"$work/cloud.err" &
pids+=($!)
for _ in $(seq 100); do grep -q ZN_FAKECLOUD_READY "$work/cloud.out" && break; sleep 0.1; done
origin=$(awk '/ZN_FAKECLOUD_READY/{print $2}' "$work/cloud.out")
[ -n "$origin" ] || { echo "ftp_vs_vsftpd: stand-in cloud did not start" >&2; cat "$work/cloud.err" >&2; exit 1; }

# The engine, with a camera target and a known receiver password from a plain settings file it imports.
mkdir -p "$work/data"
echo '{"watchAlbumId":"bench-album","ftpPass":"znbe00"}' >"$work/data/credentials.json"
"$engine_bin" -data-dir "$work/data" -headless -ftp-port 0 -gallery-origin "$origin" -qr-origin "$origin" \
  >"$work/engine.out" 2>"$work/engine.err" &
engine_pid=$!
pids+=($engine_pid)
for _ in $(seq 100); do grep -q ZN_ENGINE_READY "$work/engine.out" && break; sleep 0.1; done
engine_port=$(sed -n 's/.*FTP=\([0-9]*\).*/\1/p' "$work/engine.out")
[ -n "$engine_port" ] || { echo "ftp_vs_vsftpd: engine did not start" >&2; cat "$work/engine.err" >&2; exit 1; }

# vsftpd on 127.0.0.1 with anonymous upload into a folder of its own.
vsftpd_port=$(free_port)
mkdir -p "$work/vroot/up" /var/run/vsftpd/empty
chmod 755 "$work/vroot"
chown ftp "$work/vroot/up" 2>/dev/null || chmod 777 "$work/vroot/up"
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vsftpd_port
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$work/vroot
write_enable=YES
anon_upload_enable=YES
anon_umask=077
local_enable=NO
pasv_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
use_localtime=NO
secure_chroot_dir=/var/run/vsftpd/empty
CONF
"$vsftpd_bin" "$work/vsftpd.conf" >"$work/vsftpd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  curl -s -o /dev/null "ftp://127.0.0.1:$vsftpd_port/" && break
  sleep 0.1
done

now() { date +%s.%N; }

# Seconds one whole `curl -T` takes.
time_upload() {
  local file=$1 url=$2 t0 t1
  t0=$(now)
  curl -sS --max-time 120 -T "$file" "$url" || { echo "ftp_vs_vsftpd: upload to $url failed" >&2; exit 1; }
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}

# The engine hands each photo to its upload tasks; the next round starts once they are idle again.
wait_engine_idle() {
  for _ in $(seq 600); do
    [ -z "$(ls -A "$work/data/staging")" ] && return 0
    sleep 0.1
  done
  echo "ftp_vs_vsftpd: engine queue did not drain" >&2
  exit 1
}

engine_url() { echo "ftp://camera:znbe00@127.0.0.1:$engine_port/DCIM/100CANON/$1"; }
vsftpd_url() { echo "ftp://anonymous:@127.0.0.1:$vsftpd_port/up/$1"; }

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

rss_kib() { awk '/^VmRSS/{print $2}' "/proc/$engine_pid/status"; }

declare -A times
peak_kib=0
for round in $(seq "$rounds"); do
  for size in big photo; do
    file=$work/$size.jpg
    name=IMG_${round}_$size.JPG
    if (( round % 2 )); then order="engine vsftpd"; else order="vsftpd engine"; fi
    for server in $order; do
      if [ "$server" = engine ]; then
        if [ "$size" = big ] && [ "$round" = 1 ]; then
          # Resident memory sampled through the whole 64 MiB transfer and its staging.
          ( peak=0; while kill -0 "$engine_pid" 2>/dev/null; do r=$(rss_kib); (( r > peak )) && peak=$r; echo "$peak" >"$work/peak"; sleep 0.005; done ) &
          sampler=$!
          t=$(time_upload "$file" "$(engine_url "$name")")
          kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true
          peak_kib=$(cat "$work/peak")
        else
          t=$(time_upload "$file" "$(engine_url "$name")")
        fi
        wait_engine_idle
      else
        t=$(time_upload "$file" "$(vsftpd_url "$name")")
        rm -f "$work/vroot/up/$name"
      fi
      times[$server.$size]+="$t "
    done
  done
done

printf '%-26s %10s %10s %8s\n' upload engine_s vsftpd_s ratio
for size in big photo; do
  e=$(echo "${times[engine.$size]}" | tr ' ' '\n' | grep . | median)
  v=$(echo "${times[vsftpd.$size]}" | tr ' ' '\n' | grep . | median)
  label=$([ "$size" = big ] && echo "64 MiB file" || echo "10 MB photo")
  printf '%-26s %10.4f %10.4f %8.2f\n' "$label (median of $rounds)" "$e" "$v" "$(awk -v e="$e" -v v="$v" 'BEGIN { print e / v }')"
done
echo "engine peak resident memory during the 64 MiB transfer: $((peak_kib / 1024)) MiB"
