#!/bin/bash
# mzML full read against peers (see bench/README.md): files of 500 spectra
# of 20,000 peaks written by ProteoWizard's writer (zlib with 64-bit m/z and
# 32-bit intensity; uncompressed; MS-Numpress), each read by Calyx's
# mzml_stream and ProteoWizard's reader (whole process), pymzml (its loop
# alone, in-process) and the floor programs, interleaved: every round runs
# every command in turn, and the table gives medians over the rounds of each
# round's median. Then peak memory (/usr/bin/time -f %M) and random access
# to the 250th spectrum (bench_mzml on the zlib file).
# Usage: bench/peers/mzml_peers.sh BUILD_DIR [ROUNDS] [RUNS_PER_ROUND]
# (defaults 5 and 1: one run of each command per round, so that a change
# of load on a shared machine hits every command alike)
# Needs hyperfine, libpwizlite-dev at configure time, python3-pymzml and a
# build with -DCALYX_BUILD_BENCH=ON; MSToolkit's reader is measured too when
# libmstoolkit-dev was found.
set -euo pipefail
build=$(realpath "${1:-build}")
rounds=${2:-5}
runs=${3:-1}
here=$(dirname "$(realpath "$0")")
bench=$build/bench
for program in mzml_stream mzml_floor mzml_pwiz_write mzml_pwiz_read bench_mzml; do
  if [ ! -x "$bench/$program" ]; then
    echo "missing $bench/$program (build it; the pwiz programs need libpwizlite-dev)" >&2
    exit 1
  fi
done
python=/usr/bin/python3 # Debian's pymzml belongs to the system interpreter
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

variants="zlib none numpress"
for variant in $variants; do
  "$bench/mzml_pwiz_write" "$variant" "$work/$variant.mzML"
  echo "$variant.mzML: $(du -m "$work/$variant.mzML" | cut -f1) MB"
done

# The commands of one variant, one per line: LABEL<TAB>COMMAND.
commands() {
  local file=$work/$1.mzML
  printf 'calyx\t%s\n' "$bench/mzml_stream stream $file"
  printf 'pwiz\t%s\n' "$bench/mzml_pwiz_read $file"
  if [ -x "$bench/mzml_mstoolkit_read" ]; then # built when libmstoolkit-dev is found
    printf 'mstoolkit\t%s\n' "$bench/mzml_mstoolkit_read $file"
  fi
  if [ "$1" = zlib ]; then
    printf 'floor-zlib\t%s\n' "$bench/mzml_floor zlib $file"
    printf 'floor-libdeflate\t%s\n' "$bench/mzml_floor libdeflate $file"
  else
    printf 'floor\t%s\n' "$bench/mzml_floor $1 $file"
  fi
}

results=$work/results.tsv # variant, label, round, seconds
: > "$results"
for round in $(seq "$rounds"); do
  for variant in $variants; do
    args=()
    labels=()
    while IFS=$'\t' read -r label command; do
      labels+=("$label")
      args+=("$command")
    done < <(commands "$variant")
    hyperfine -N --warmup 1 --runs "$runs" --style none --export-json "$work/run.json" \
      "${args[@]}" > /dev/null
    "$python" - "$work/run.json" "$variant" "$round" "${labels[@]}" >> "$results" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
for label, run in zip(sys.argv[4:], runs):
    print("%s\t%s\t%s\t%.4f\t%.4f"
          % (sys.argv[2], label, sys.argv[3], run["median"], run["user"] + run["system"]))
PY
    if out=$("$python" "$here/mzml_pymzml.py" "$work/$variant.mzML" 1); then
      printf '%s\tpymzml (loop)\t%s\t%s\t\n' "$variant" "$round" "${out%% s *}" >> "$results"
    else
      printf '%s\tpymzml (loop)\t%s\tfailed\t\n' "$variant" "$round" >> "$results"
    fi
    echo "round $round, $variant done" >&2
  done
done

echo
echo "Time, median over $rounds rounds of each round's median of $runs runs: wall"
echo "time, and mean CPU time (user + system; pymzml: wall time of its loop alone);"
echo "ratios to the fastest floor (libdeflate for zlib):"
"$python" - "$results" <<'PY'
import collections, statistics, sys
times = collections.defaultdict(list)
cpus = collections.defaultdict(list)
order = []
for line in open(sys.argv[1]):
    variant, label, _, seconds, cpu = line.rstrip("\n").split("\t")
    if (variant, label) not in times:
        order.append((variant, label))
    times[(variant, label)].append(seconds)
    cpus[(variant, label)].append(cpu or seconds)
print("| file | program | wall | rounds | ratio | CPU | ratio |")
print("|---|---|---|---|---|---|---|")
for variant, label in order:
    values = times[(variant, label)]
    if "failed" in values:
        print("| %s | %s | failed | | | | |" % (variant, label))
        continue
    floor_label = "floor-libdeflate" if variant == "zlib" else "floor"
    median = statistics.median(float(v) for v in values)
    floor = statistics.median(float(v) for v in times[(variant, floor_label)])
    cpu = statistics.median(float(v) for v in cpus[(variant, label)])
    floor_cpu = statistics.median(float(v) for v in cpus[(variant, floor_label)])
    print("| %s | %s | %.3f s | %s | %.2f | %.3f s | %.2f |"
          % (variant, label, median, " / ".join("%.2f" % float(v) for v in values),
             median / floor, cpu, cpu / floor_cpu))
PY

echo
echo "Peak memory (maximum resident set size, whole process):"
echo "| file | program | peak memory |"
echo "|---|---|---|"
for variant in $variants; do
  while IFS=$'\t' read -r label command; do
    # shellcheck disable=SC2086 # the command is split into its words on purpose
    kb=$(/usr/bin/time -f %M $command 2>&1 > /dev/null | tail -1)
    echo "| $variant | $label | $((kb / 1024)) MB |"
  done < <(commands "$variant")
done

echo
echo "Random access to the 250th spectrum of zlib.mzML (bench_mzml):"
CALYX_BENCH_MZML_FILE=$work/zlib.mzML "$bench/bench_mzml" \
  --benchmark_filter='Spectrum250' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true
