# The two test trees of scripts/test: build/ (plain, with e2e tests and benches) and build-asan/
# (unit tests under AddressSanitizer and UndefinedBehaviorSanitizer). Sourced by scripts/test and
# scripts/rounds.

dorv_jobs=$(nproc)

# Configures and builds both trees.
dorv_build_trees() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORV_SHARED_LIBS=ON
  cmake --build build -j "$dorv_jobs"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDORV_SANITIZE=ON -DDORV_SHARED_LIBS=ON \
        -DDORV_BUILD_E2E=OFF -DDORV_BUILD_BENCH=OFF
  cmake --build build-asan -j "$dorv_jobs"
}

# The sanitizers stop at the first report and say where it came from.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
