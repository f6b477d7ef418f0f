#!/usr/bin/env bash
# Builds the tests that start threads (CTest label "threads") with
# ThreadSanitizer in build/tsan and runs them through CTest.
#
# TBB hands tasks from one thread to another inside its own library; Debian's
# libtbb is not instrumented, so the sanitizer would take every hand-over for a
# race. oneTBB is therefore built once from Debian's source package of the
# installed version with TBB_SANITIZE=thread and kept in build/tbb-tsan; the
# tests link that copy, whose headers are the installed ones' twins.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

root=$PWD
jobs=$(nproc)
# The same compiler as scripts/test.sh. oneTBB is built with it too: a GCC
# and a Clang ThreadSanitizer runtime cannot share one process.
export CC=${CC:-clang} CXX=${CXX:-clang++}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

tbb_version=$(dpkg-query -W -f='${source:Version}' libtbb-dev)
tbb_stamp="$tbb_version $($CXX --version | head -n1)"
tbb_dir=$root/build/tbb-tsan
tbb_prefix=$tbb_dir/install

if [ "$(cat "$tbb_prefix/.version" 2>/dev/null)" != "$tbb_stamp" ]; then
  if ! command -v dpkg-source >/dev/null; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends dpkg-dev
  fi
  # apt-get source needs deb-src entries for the archive the installed
  # package came from; add them beside the binary ones once.
  if ! apt-cache showsrc onetbb 2>/dev/null | grep -qx "Version: $tbb_version"; then
    list=/etc/apt/sources.list.d/zv-deb-src.sources
    if [ ! -e "$list" ]; then
      if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$list" >/dev/null
      else
        grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
          | $SUDO tee /etc/apt/sources.list.d/zv-deb-src.list >/dev/null
      fi
    fi
    $SUDO apt-get update -q
  fi
  rm -rf "$tbb_dir"
  # GCC notes its own fences once per file under thread sanitizing: not ours
  # to act on.
  tbb_cxx_flags=""
  if "$CXX" --version | grep -q "GCC\|g++"; then tbb_cxx_flags=-Wno-tsan; fi
  mkdir -p "$tbb_dir"
  (cd "$tbb_dir" && apt-get source -q "onetbb=$tbb_version")
  src=$(find "$tbb_dir" -maxdepth 1 -mindepth 1 -type d -name 'onetbb-*' | head -n1)
  cmake -S "$src" -B "$tbb_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX="$tbb_prefix" -DTBB_SANITIZE=thread -DTBB_TEST=OFF \
    -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF -DTBB_ENABLE_IPO=OFF \
    -DCMAKE_CXX_FLAGS="$tbb_cxx_flags"
  cmake --build "$tbb_dir/build" -j "$jobs"
  cmake --install "$tbb_dir/build" >/dev/null
  echo "$tbb_stamp" >"$tbb_prefix/.version"
fi

# ccache as in scripts/test.sh, paths hashed relative to the checkout.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
fi
# Unoptimised: the sanitizer judges the same accesses, the libraries build in
# about two thirds of the time, and the labelled tests run about as long.
cmake -S . -B build/tsan -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_TSAN=ON -DZV_BUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -g1" \
  -DTBB_DIR="$tbb_prefix/lib/cmake/TBB" "${launcher[@]}"
# Only the programs of the tests labelled "threads"; each test is named after
# its program.
targets=$(ctest --test-dir build/tsan -N -L '^threads$' | sed -n 's/^ *Test *#[0-9]*: *//p')
cmake --build build/tsan -j "$jobs" --target $targets
# Qt, GLib, libc and the other Debian libraries are not instrumented: the
# sanitizer sees neither their own memory accesses nor the futexes that order
# them, only the calls they make to functions it intercepts (memcpy, free,
# pthread_cond_destroy, write to an event fd). Those calls are not judged,
# while the locks, condition variables and descriptors they use still order
# our own accesses. Suppressions cannot say the same: a "race:" entry naming
# Qt matches every stack Qt's event loop or a QThread started, which hides
# races in our own slots and workers, and "called_from_lib:" also drops the
# synchronisation, so our hand-overs through Qt read as races.
export TSAN_OPTIONS="ignore_noninstrumented_modules=1:second_deadlock_stack=1"
ctest --test-dir build/tsan -L '^threads$' --output-on-failure -j "$jobs"
