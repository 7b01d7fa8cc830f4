# Sourced by every bench/<name>/run: installs what the benchmarks need
# (peers included), configures one Release build with the benchmarks on and
# builds only the targets named. Sets $root and $build.
#   . "$(dirname "$0")/../prepare.sh"; bench_build TARGET...
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build/bench}
bench_build() {
  "$root/scripts/install-deps" --bench
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARLINTH_BENCH=ON >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
}
