# The two test trees of scripts/test: build/ (plain, with e2e tests and benches) and build-asan/
# (unit tests under AddressSanitizer and UndefinedBehaviorSanitizer). Sourced by scripts/test and
# scripts/rounds, which share them: the configure of both is the same.

dorv_jobs=$(nproc)

# Warnings are errors in a new tree and whenever CI=true. A tree that already has a cache keeps
# its DORV_WERROR otherwise (set it OFF there with cmake -DDORV_WERROR=OFF to build past a
# warning), so that no run of either script changes a tree's flags and rebuilds it from nothing.
dorv_werror_for() {
  if [ "${CI:-}" = "true" ] || [ ! -f "$1/CMakeCache.txt" ]; then
    echo "-DDORV_WERROR=ON"
  fi
}

# Configures and builds both trees.
dorv_build_trees() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORV_SHARED_LIBS=ON $(dorv_werror_for build)
  cmake --build build -j "$dorv_jobs"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDORV_SANITIZE=ON -DDORV_SHARED_LIBS=ON \
        -DDORV_BUILD_E2E=OFF -DDORV_BUILD_BENCH=OFF $(dorv_werror_for build-asan)
  cmake --build build-asan -j "$dorv_jobs"
}

# The sanitizers stop at the first report and say where it came from.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
