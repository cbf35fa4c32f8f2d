#!/usr/bin/env bash
# Runs idbench beside write_limits on the same data and prints what idbench's
# figures mean against the machine's own limits, as a Markdown table.
#
#   bench/run.sh [--repeat N] [--sink disk|null] [DIR]
#
# --repeat N   runs of each, interleaved; medians are reported (default 3)
# --sink disk  real files in DIR (default); needs about 7.3 GB free
# --sink null  every output file is a link to /dev/null: the programs' own cost
# DIR          where to work (default: a new temporary directory); the files are
#              made in a new directory inside it, removed at the end
set -euo pipefail

repeat=3
sink=disk
target=""
fail() { echo "bench/run.sh: $*" >&2; exit 1; }
usage() { echo "usage: bench/run.sh [--repeat N] [--sink disk|null] [DIR]" >&2; exit 2; }
while (($#)); do
  case $1 in
    --repeat) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || usage; repeat=$2; shift 2 ;;
    --sink) [[ ${2-} == disk || ${2-} == null ]] || usage; sink=$2; shift 2 ;;
    -h | --help) usage ;;
    -*) usage ;;
    *) [[ -z $target ]] || usage; target=$1; shift ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target idbench write_limits >/dev/null) ||
  fail "the Release build failed"
idbench=$root/build/release/idbench
write_limits=$root/build/release/bench/write_limits

# Everything made here lives in one new directory, removed on every way out.
if [[ -n $target ]]; then
  [[ -d $target ]] || fail "no such directory: $target"
  work=$(mktemp -d "$target/idbench-bench.XXXXXX")
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/idbench-bench.XXXXXX")
fi
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

sizes=$("$write_limits" --sizes) || fail "write_limits --sizes failed"
read -r raw_bytes id_bytes <<<"$(sed 's/[a-z_]*=//g' <<<"$sizes")"
[[ $raw_bytes =~ ^[0-9]+$ && $id_bytes =~ ^[0-9]+$ ]] || fail "write_limits printed no sizes: $sizes"
gb() { awk -v b="$1" 'BEGIN { printf "%.1f GB", b / 1e9 }'; }

if [[ $sink == disk ]]; then
  # idbench's two files at once (see prepare_sink).
  needed=$((raw_bytes + id_bytes + 64 * 1024 * 1024))
  free=$(df -PB1 "$work" | awk 'NR == 2 { print $4 }')
  ((free >= needed)) ||
    fail "not enough space in $(dirname "$work"): needs $(gb "$needed"), has $(gb "$free") free"
fi

outputs=(test-raw.dat test-id.dat limit-raw.dat limit-id-write.dat limit-id-lookup.dat)
# Before a RAW figure (idbench, whose RAW run comes first, or the RAW limit):
# remove every file and sync, so each one starts just after a RAW-sized file was
# removed. Before an ID limit: keep the RAW limit's file and do not sync, as
# idbench's ID run starts right after its own RAW run. At most idbench's two
# files, or the RAW limit's file and one ID limit's, exist at once.
prepare_sink() {
  local kind=$1 file
  for file in "${outputs[@]}"; do
    [[ $kind == id && $file == limit-raw.dat ]] || rm -f "$work/$file"
  done
  if [[ $sink == null ]]; then
    for file in "${outputs[@]}"; do [[ -e $work/$file ]] || ln -s /dev/null "$work/$file"; done
  elif [[ $kind == raw ]]; then
    sync
  fi
}

field() { sed -n "s/.*\\b$1=\\([-0-9]*\\).*/\\1/p"; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

raw_ms=() id_ms=() rss_kib=() raw_limit_ms=() id_write_ms=() id_lookup_ms=()
raw_calls="" id_calls=""

measure_idbench() {
  prepare_sink raw
  if [[ -x /usr/bin/time ]]; then
    (cd "$work" && /usr/bin/time -f '%M' -o "$work/rss" "$idbench" </dev/null >"$work/out") ||
      fail "idbench failed (exit $?): $(tail -c 200 "$work/out")"
    rss_kib+=("$(tail -n 1 "$work/rss")")
  else
    (cd "$work" && "$idbench" </dev/null >"$work/out") || fail "idbench failed (exit $?)"
  fi
  local raw id
  raw=$(grep -ao 'RAW:-\?[0-9]*ms' "$work/out" | tr -dc '0-9-') || true
  id=$(grep -ao 'ID :-\?[0-9]*ms' "$work/out" | tr -dc '0-9-') || true
  [[ -n $raw && -n $id ]] || fail "idbench printed no figure: $(tail -c 200 "$work/out")"
  raw_ms+=("$raw") id_ms+=("$id")
  if [[ $sink == disk ]]; then
    local file expected size
    for file in test-raw.dat test-id.dat; do
      expected=$raw_bytes
      [[ $file == test-id.dat ]] && expected=$id_bytes
      size=$(stat -c %s "$work/$file")
      ((size == expected)) || fail "$file holds $size bytes, not $expected"
    done
  fi
  echo "  idbench: RAW ${raw} ms, ID ${id} ms" >&2
}

measure_limits() {
  local limit line ms
  for limit in raw id-write id-lookup; do
    prepare_sink "${limit%%-*}"
    line=$("$write_limits" "$work" "$limit") || fail "write_limits $limit failed"
    ms=$(field ms <<<"$line")
    case $limit in
      raw) raw_limit_ms+=("$ms") raw_calls=$(field writes <<<"$line") ;;
      id-write) id_write_ms+=("$ms") id_calls=$(field writes <<<"$line") ;;
      id-lookup) id_lookup_ms+=("$ms") ;;
    esac
    echo "  $limit limit: ${ms} ms" >&2
  done
}

# The first large write after a pause is much slower on some disks, whoever
# makes it; one RAW limit run, discarded, takes that cost before anything counts.
echo "warm-up ($sink sink)..." >&2
prepare_sink raw
"$write_limits" "$work" raw >/dev/null || fail "write_limits raw failed"

# The order alternates, so that neither side always runs first on a disk that
# is still busy with what came before.
for ((run = 1; run <= repeat; run++)); do
  echo "repeat $run of $repeat ($sink sink)..." >&2
  if ((run % 2)); then
    measure_idbench
    measure_limits
  else
    measure_limits
    measure_idbench
  fi
done

raw=$(median "${raw_ms[@]}")
id=$(median "${id_ms[@]}")
raw_limit=$(median "${raw_limit_ms[@]}")
id_write=$(median "${id_write_ms[@]}")
id_lookup=$(median "${id_lookup_ms[@]}")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
mbps() { awk -v b="$1" -v ms="$2" 'BEGIN { if (ms > 0) printf "%.0f", b / 1e6 / (ms / 1e3); else print "n/a" }'; }
ns_line() { awk -v n="$1" -v ms="$2" 'BEGIN { printf "%.0f", ms * 1e6 / n }'; }
lines=$((id_calls))

echo
echo "Sink: $sink; median of $repeat interleaved runs; figures in ms."
echo
echo "| run | bytes written | write calls | idbench ms | limit ms | idbench ÷ limit | idbench / limit |"
echo "|---|---:|---:|---:|---:|---:|---:|"
echo "| RAW vs RAW limit | $raw_bytes | $raw_calls | $raw | $raw_limit | $(ratio "$raw" "$raw_limit") | $(mbps "$raw_bytes" "$raw") / $(mbps "$raw_bytes" "$raw_limit") MB/s |"
echo "| ID vs ID write limit | $id_bytes | $id_calls | $id | $id_write | $(ratio "$id" "$id_write") | $(ns_line "$lines" "$id") / $(ns_line "$lines" "$id_write") ns per line |"
echo "| ID vs ID lookup limit | $id_bytes | $id_calls | $id | $id_lookup | $(ratio "$id" "$id_lookup") | $(ns_line "$lines" "$id") / $(ns_line "$lines" "$id_lookup") ns per line |"
echo
if ((${#rss_kib[@]})); then
  peak=$(printf '%s\n' "${rss_kib[@]}" | sort -n | tail -n 1)
  echo "idbench peak resident memory: $(awk -v k="$peak" 'BEGIN { printf "%.1f MiB", k / 1024 }')"
else
  echo "idbench peak resident memory: not measured (/usr/bin/time, Debian package time, is missing)"
fi
echo "$(awk -v r="$raw_bytes" -v i="$id_bytes" -v a="$raw" -v b="$id" 'BEGIN {
  printf "Headline: test-id.dat is %.1f times smaller than test-raw.dat, and its run took ", r / i
  if (a <= 0 || b <= 0) print "an unmeasurably different time."
  else if (b >= a) printf "%.1f times longer.\n", b / a
  else printf "%.1f times shorter.\n", a / b }')"
