#!/usr/bin/env bash
# Times processing one camera photo for upload (upright, long edge 2048, JPEG quality 88) as a
# whole process beside the tools people would otherwise use, with peak memory from /usr/bin/time.
#
#   bench/image_vs_peers.sh [BUILD_DIR [PHOTO]]     RUNS=5 by default
#
# Without PHOTO a 6000 x 4000 camera-like JPEG with EXIF orientation 6 is generated. The codec
# floor is djpeg of the photo plus cjpeg of an image the upload's size, run one after the other.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
photo=${2:-}
runs=${RUNS:-5}
tool="$build/bench/zn-process-image"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target zn-process-image zn-make-photo)" >&2; exit 1; }
for t in vipsthumbnail convert djpeg cjpeg /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing $t (scripts/install-deps installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$photo" ]; then
  "$build/bench/zn-make-photo" "$work/photo.jpg"
  photo="$work/photo.jpg"
fi
"$tool" "$photo" 1 "" "$work/ours.jpg" >/dev/null
djpeg "$work/ours.jpg" >"$work/upload-size.ppm"

# One run: prints "wall_seconds cpu_seconds peak_kib".
measure() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; exit 1; }
  awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time"
}

# Median of the runs for wall and CPU time, the highest peak.
summarize() {
  local wall cpu peak
  wall=$(sort -n -k1,1 "$1" | awk -v n="$runs" 'NR == int((n + 1) / 2) { print $1 }')
  cpu=$(sort -n -k2,2 "$1" | awk -v n="$runs" 'NR == int((n + 1) / 2) { print $2 }')
  peak=$(sort -n -k3,3 "$1" | tail -n 1 | awk '{ print $3 }')
  echo "$wall $cpu $peak"
}

run_ours() { measure "$tool" "$photo" 1 "" "$work/out-ours.jpg"; }
run_vips() { measure vipsthumbnail "$photo" -s 2048 -o "$work/out-vips.jpg[Q=88]"; }
run_magick() { measure convert "$photo" -auto-orient -resize 2048x2048 -quality 88 "$work/out-magick.jpg"; }
run_floor() {
  local d c
  d=$(measure djpeg -outfile /dev/null "$photo")
  c=$(measure cjpeg -quality 88 -outfile /dev/null "$work/upload-size.ppm")
  echo "$d $c" | awk '{ printf "%.3f %.3f %d\n", $1 + $4, $2 + $5, ($3 > $6 ? $3 : $6) }'
}

declare -A result
for name in ours vips magick floor; do
  : >"$work/$name.runs"
  for _ in $(seq "$runs"); do "run_$name" >>"$work/$name.runs"; done
  result[$name]=$(summarize "$work/$name.runs")
done

label() {
  case $1 in
    ours) echo "zn-process-image" ;;
    vips) echo "vipsthumbnail -s 2048" ;;
    magick) echo "convert -auto-orient -resize" ;;
    floor) echo "djpeg + cjpeg (floor)" ;;
  esac
}

echo "photo: $photo ($(stat -c %s "$photo") bytes), $runs runs each, median times"
printf '%-30s %9s %9s %10s\n' tool wall_s cpu_s peak_MiB
for name in ours vips magick floor; do
  read -r wall cpu peak <<<"${result[$name]}"
  awk -v l="$(label "$name")" -v w="$wall" -v c="$cpu" -v p="$peak" \
    'BEGIN { printf "%-30s %9.3f %9.3f %10.1f\n", l, w, c, p / 1024 }'
done
echo
read -r ow oc op <<<"${result[ours]}"
for name in vips magick floor; do
  read -r wall cpu peak <<<"${result[$name]}"
  awk -v l="$(label "$name")" -v w="$wall" -v c="$cpu" -v p="$peak" -v ow="$ow" -v oc="$oc" -v op="$op" \
    'BEGIN { printf "%-30s wall %5.2fx  cpu %5.2fx  peak memory %5.2fx   (theirs / ours)\n", l, w / ow, c / oc, p / op }'
done
