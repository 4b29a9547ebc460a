# Sourced by the build scripts: compiles through ccache, with
# its cache outside the checkout and paths taken relative to it, so that every checkout of
# the project shares one cache. Sets CACHE_LAUNCHER to the CMake arguments that turn it on.
CACHE_LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR=${CCACHE_DIR:-/var/cache/ccache-zandolo}
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  mkdir -p "$CCACHE_DIR"
  CACHE_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
