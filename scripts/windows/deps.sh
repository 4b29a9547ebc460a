#!/usr/bin/env bash
# Cross-builds, with Debian's mingw-w64 and from Debian's own source packages,
# every third-party library that the Windows build of Zandolo links, into
#   ${ZANDOLO_CACHE:-/var/cache/zandolo}/windows-deps-<key>
# where <key> hashes what in this folder decides what gets built (see "cache key" below).
# A finished prefix is reused at once. Progress goes to stderr; the prefix is
# the only line on stdout (and is written to $ZANDOLO_CACHE/windows-deps.prefix),
# so  DEPS=$(bash scripts/windows/deps.sh)  works.
# Runs as root on Debian 12 (bookworm).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${ZANDOLO_CACHE:-/var/cache/zandolo}
HOST=x86_64-w64-mingw32
JOBS=$(nproc)

say() { printf '[windows-deps] %s\n' "$*" >&2; }
trap 'say "stopped: exit status $? at line $LINENO of $0"' ERR

# ---------------------------------------------------------------- packages
PACKAGES=(
  mingw-w64 libz-mingw-w64-dev libz-mingw-w64 nasm protobuf-compiler
  cmake ninja-build make build-essential pkgconf dpkg-dev xz-utils
  nlohmann-json3-dev
  # for running the Windows programs and tests later
  wine wine64 xvfb xauth
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
apt_get() {
  # Another apt run (the project's setup.sh, say) may hold apt's locks for a while.
  bash "$HERE/../apt_get.sh" "$@"
}
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  apt_get update >&2
  apt_get install -y --no-install-recommends "${missing[@]}" >&2
fi

# ---------------------------------------------------------------- cache key
# The key hashes what decides the libraries: this script from its "sources" section on, the
# toolchain file and our patches. The part above only installs packages and waits for apt, so
# changing it keeps the libraries already built.
RECIPE_START='^# -* sources$'
grep -q "$RECIPE_START" "$HERE/deps.sh" || { say "deps.sh has no sources section to hash"; exit 1; }
KEY=$(cd "$HERE" && { sed -n "/$RECIPE_START/,\$p" deps.sh | sha256sum;
                      sha256sum toolchain.cmake $(ls patches/*/*.patch 2>/dev/null); } \
      | sha256sum | cut -c1-12)
PREFIX=$CACHE/windows-deps-$KEY
STAGE=$PREFIX.tmp

finish() {
  echo "$PREFIX" >"$CACHE/windows-deps.prefix"
  echo "$PREFIX"
}
if [ -f "$PREFIX/.complete" ]; then
  say "already built: $PREFIX"
  finish
  exit 0
fi

mkdir -p "$CACHE"
exec 9>"$PREFIX.lock"
if ! flock -n 9; then
  say "another run is building $PREFIX; waiting for it"
  flock 9
fi
if [ -f "$PREFIX/.complete" ]; then
  say "already built: $PREFIX"
  finish
  exit 0
fi
# Half-built prefixes whose build holds no lock any more are left over from
# interrupted runs.
for tmp in "$CACHE"/windows-deps-*.tmp; do
  [ -d "$tmp" ] && [ "$tmp" != "$STAGE" ] || continue
  (flock -n 8 && rm -rf "$tmp") 8>"${tmp%.tmp}.lock" || true
done

# ---------------------------------------------------------------- sources
# apt only fetches sources for archives that have deb-src entries; mirror the
# machine's deb entries once, in a file of our own.
DEB_SRC_FILE=/etc/apt/sources.list.d/zandolo-deb-src
ensure_deb_src() {
  if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
    return
  fi
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas whose Types include deb, as deb-src
    awk 'BEGIN { RS = ""; ORS = "" }
      {
        n = split($0, line, "\n"); out = ""; deb = 0; off = 0
        for (i = 1; i <= n; i++) {
          l = line[i]
          if (l ~ /^Types:/) {
            if (l ~ /[ \t]deb([ \t]|$)/) deb = 1
            l = "Types: deb-src"
          }
          if (l ~ /^Enabled:[ \t]*[Nn]o/) off = 1
          out = out l "\n"
        }
        if (deb && !off) print out "\n"
      }' "$f"
  done >"$DEB_SRC_FILE.sources"
  [ -s "$DEB_SRC_FILE.sources" ] || rm -f "$DEB_SRC_FILE.sources"
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } \
    | sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' >"$DEB_SRC_FILE.list"
  [ -s "$DEB_SRC_FILE.list" ] || rm -f "$DEB_SRC_FILE.list"
  say "added deb-src entries: $(ls "$DEB_SRC_FILE".* 2>/dev/null | tr '\n' ' ')"
}

SRC_CACHE=$CACHE/sources
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zandolo-windows-deps.XXXXXX")
mkdir -p "$SRC_CACHE" "$WORK/log" "$WORK/src" "$WORK/build"
# Nothing may land in the folder the script was started from (the checkout).
cd "$WORK"
# apt downloads as the _apt user where it can.
chown _apt "$SRC_CACHE" 2>/dev/null || true

# Unpacks Debian's source package $1 (with Debian's patches, and ours from
# patches/$1/) into $WORK/src/$2. Downloads are kept in $SRC_CACHE. The index
# can name a version that the mirror does not have yet, so older ones are tried.
fetch_source() {
  local pkg=$1 dest=$WORK/src/$2 v
  for v in $(apt-cache showsrc --only-source "$pkg" | sed -n 's/^Version: //p' | sort -Vru); do
    if (cd "$SRC_CACHE" && apt-get source --download-only --only-source "$pkg=$v"); then
      dpkg-source -x "$SRC_CACHE/${pkg}_${v#*:}.dsc" "$dest"
      local p
      for p in "$HERE/patches/$pkg"/*.patch; do
        [ -f "$p" ] && patch -d "$dest" -p1 <"$p"
      done
      echo "$pkg $v" >>"$WORK/versions"
      return 0
    fi
  done
  echo "no version of the source package $pkg could be fetched" >&2
  return 1
}

# ---------------------------------------------------------------- builds
MINGW_CC=$HOST-gcc-posix
MINGW_CXX=$HOST-g++-posix
# Configures the CMake project in $WORK/src/$1 for Windows, into $WORK/build/$1.
cmake_configure() {
  local name=$1
  shift
  cmake -S "$WORK/src/$name" -B "$WORK/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$HERE/toolchain.cmake" -DZANDOLO_WINDOWS_DEPS="$STAGE" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$STAGE" -DCMAKE_INSTALL_LIBDIR:PATH=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DZLIB_LIBRARY="$STAGE/lib/libz.a" -DZLIB_INCLUDE_DIR="$STAGE/include" \
    "$@"
}

# Configures, builds and installs the CMake project in $WORK/src/$1.
cmake_build() {
  cmake_configure "$@"
  cmake --build "$WORK/build/$1" -j "$JOBS"
  cmake --install "$WORK/build/$1"
}

build_zlib() {
  # Debian's mingw zlib is already built for Windows.
  cp /usr/$HOST/include/zlib.h /usr/$HOST/include/zconf.h "$STAGE/include/"
  cp /usr/$HOST/lib/libz.a "$STAGE/lib/"
  sed "s|^prefix=.*|prefix=$STAGE|" /usr/$HOST/lib/pkgconfig/zlib.pc >"$STAGE/lib/pkgconfig/zlib.pc"
}

build_json() {
  # Header-only; Debian's copy and its CMake package, found under the prefix.
  cp -r /usr/include/nlohmann "$STAGE/include/"
  mkdir -p "$STAGE/share/cmake" "$STAGE/share/pkgconfig"
  cp -r /usr/share/cmake/nlohmann_json "$STAGE/share/cmake/"
  sed "s|-I/usr/include|-I$STAGE/include|" /usr/share/pkgconfig/nlohmann_json.pc \
    >"$STAGE/share/pkgconfig/nlohmann_json.pc"
}

build_jpeg() {
  fetch_source libjpeg-turbo jpeg
  cmake_configure jpeg -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm
  # The library alone: installing would build the command-line tools too.
  cmake --build "$WORK/build/jpeg" -j "$JOBS" --target jpeg-static
  cp "$WORK/build/jpeg/libjpeg.a" "$STAGE/lib/"
  cp "$WORK/build/jpeg/jconfig.h" "$WORK/src/jpeg/"{jpeglib.h,jmorecfg.h,jerror.h} "$STAGE/include/"
  cp "$WORK/build/jpeg/pkgscripts/libjpeg.pc" "$STAGE/lib/pkgconfig/"
}

build_png() {
  fetch_source libpng1.6 png
  cmake_build png -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF \
    -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_EXECUTABLES=ON
}

build_webp() {
  fetch_source libwebp webp
  cmake_build webp -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF -DWEBP_BUILD_WEBPMUX=OFF \
    -DWEBP_BUILD_EXTRAS=OFF
}

build_protobuf() {
  fetch_source protobuf protobuf
  # Only the full runtime library, which OpenCV's dnn links; the code it
  # generates comes from Debian's protoc of the same version.
  cmake_configure protobuf \
    -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_CONFORMANCE=OFF -Dprotobuf_BUILD_EXAMPLES=OFF \
    -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF \
    -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_INSTALL=OFF
  cmake --build "$WORK/build/protobuf" -j "$JOBS" --target libprotobuf
  cp "$WORK/build/protobuf/libprotobuf.a" "$STAGE/lib/"
  (cd "$WORK/src/protobuf/src" &&
     find google \( -name '*.h' -o -name '*.inc' -o -name '*.proto' \) \
       ! -path '*/testing/*' ! -name '*_test*' ! -name '*unittest*' -print0 \
     | xargs -0 cp --parents -t "$STAGE/include")
}

build_opencv() {
  fetch_source opencv opencv
  cmake_build opencv \
    -DBUILD_LIST=core,imgproc,imgcodecs,videoio,dnn \
    -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
    -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python2=OFF \
    -DBUILD_opencv_python3=OFF -DBUILD_PACKAGE=OFF -DINSTALL_TESTS=OFF \
    -DOPENCV_GENERATE_PKGCONFIG=OFF -DENABLE_PRECOMPILED_HEADERS=OFF \
    -DBUILD_ZLIB=OFF -DBUILD_JPEG=OFF -DBUILD_PNG=OFF -DBUILD_WEBP=OFF -DBUILD_TIFF=OFF \
    -DBUILD_OPENJPEG=OFF -DBUILD_JASPER=OFF -DBUILD_OPENEXR=OFF -DBUILD_PROTOBUF=OFF \
    -DBUILD_TBB=OFF -DBUILD_IPP_IW=OFF -DBUILD_ITT=OFF \
    -DWITH_JPEG=ON -DWITH_PNG=ON -DWITH_WEBP=ON \
    -DWITH_PROTOBUF=ON -DPROTOBUF_UPDATE_FILES=ON -DProtobuf_PROTOC_EXECUTABLE=/usr/bin/protoc \
    -DProtobuf_INCLUDE_DIR="$STAGE/include" -DProtobuf_LIBRARY="$STAGE/lib/libprotobuf.a" \
    -DWITH_TIFF=OFF -DWITH_OPENEXR=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF -DWITH_GDAL=OFF \
    -DWITH_GDCM=OFF -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF \
    -DWITH_IMGCODEC_PXM=ON -DWITH_IMGCODEC_PFM=OFF \
    -DWITH_DSHOW=ON -DWITH_MSMF=OFF -DWITH_MSMF_DXVA=OFF -DWITH_OBSENSOR=OFF \
    -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_1394=OFF -DWITH_OPENNI=OFF -DWITH_OPENNI2=OFF \
    -DWITH_PVAPI=OFF -DWITH_ARAVIS=OFF -DWITH_XIMEA=OFF -DWITH_UEYE=OFF -DWITH_LIBREALSENSE=OFF \
    -DWITH_GPHOTO2=OFF -DWITH_V4L=OFF -DWITH_XINE=OFF -DVIDEOIO_ENABLE_PLUGINS=OFF \
    -DWITH_IPP=OFF -DWITH_OPENCL=OFF -DWITH_OPENCL_SVM=OFF -DWITH_OPENCLAMDFFT=OFF \
    -DWITH_OPENCLAMDBLAS=OFF -DWITH_DIRECTX=OFF -DWITH_OPENCL_D3D11_NV=OFF -DWITH_VA=OFF \
    -DWITH_VA_INTEL=OFF -DWITH_MFX=OFF -DWITH_CUDA=OFF -DWITH_VULKAN=OFF -DWITH_OPENVINO=OFF \
    -DWITH_WEBNN=OFF -DWITH_HALIDE=OFF -DWITH_TENGINE=OFF -DWITH_ONNX=OFF -DWITH_TIMVX=OFF \
    -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF -DWITH_ITT=OFF -DWITH_TBB=OFF -DWITH_OPENMP=OFF \
    -DWITH_HPX=OFF -DWITH_QT=OFF -DWITH_GTK=OFF -DWITH_WIN32UI=OFF -DWITH_OPENGL=OFF \
    -DWITH_VTK=OFF -DWITH_QUIRC=OFF -DWITH_CAROTENE=OFF -DWITH_CLP=OFF \
    -DPARALLEL_ENABLE_PLUGINS=OFF -DHIGHGUI_ENABLE_PLUGINS=OFF \
    -DWITH_PTHREADS_PF=ON -DHAVE_PTHREAD=1
  # (OpenCV probes for pthread.h only on UNIX; without HAVE_PTHREAD it would
  # run every parallel_for_ on one thread.)
  # The exported link interface of opencv_dnn names CMake's imported target
  # for protobuf, which programs using OpenCV do not define.
  sed -i "s|protobuf::libprotobuf|$STAGE/lib/libprotobuf.a|g" "$STAGE"/lib/cmake/opencv4/OpenCVModules*.cmake
}

build_tcl() {
  fetch_source tcl8.6 tcl
  # Tcl links zlib from compat/zlib/win64, which holds prebuilt binaries.
  # Debian's static zlib under the import library's name puts zlib inside
  # tcl86.dll, so no zlib1.dll has to ship.
  cp /usr/$HOST/lib/libz.a "$WORK/src/tcl/compat/zlib/win64/libz.dll.a"
  cp /usr/$HOST/lib/zlib1.dll "$WORK/src/tcl/compat/zlib/win64/zlib1.dll"
  mkdir -p "$WORK/build/tcl"
  cd "$WORK/build/tcl"
  "$WORK/src/tcl/win/configure" --host=$HOST --prefix="$STAGE" --enable-64bit --enable-threads \
    CC="$MINGW_CC" LDFLAGS="-static-libgcc"
  make -j "$JOBS" binaries libraries
  make install-binaries install-libraries install-private-headers
  # zlib is inside tcl86.dll now
  rm -f "$STAGE/bin/zlib1.dll"
}

build_tk() {
  fetch_source tk8.6 tk
  mkdir -p "$WORK/build/tk"
  cd "$WORK/build/tk"
  "$WORK/src/tk/win/configure" --host=$HOST --prefix="$STAGE" --enable-64bit --enable-threads \
    --with-tcl="$WORK/build/tcl" CC="$MINGW_CC" LDFLAGS="-static-libgcc"
  make -j "$JOBS" binaries libraries
  make install-binaries install-libraries install-private-headers
}

build_icu() {
  fetch_source icu icu
  local src=$WORK/src/icu/source
  # ICU's configure refuses to cross-build without a build of ICU for this
  # machine, whose tools (genrb, icupkg...) would make the data and run the
  # tests. Neither is made here, so the two small files of that build that
  # say where its tools are stand in for it: configuring and building it
  # would cost more than the libraries themselves.
  local native=$WORK/build/icu-native version
  version=$(sed -n 's/^#define U_ICU_VERSION "\(.*\)"/\1/p' "$src/common/unicode/uvernum.h")
  mkdir -p "$native/config" "$native/bin" "$native/lib"
  cat >"$native/config/icucross.mk" <<MK
CROSS_ICU_VERSION=$version
TOOLEXEEXT=
TOOLBINDIR=\$(cross_buildroot)/bin
TOOLLIBDIR=\$(cross_buildroot)/lib
INVOKE=LD_LIBRARY_PATH=\$(TOOLLIBDIR):\$\$LD_LIBRARY_PATH
PKGDATA_INVOKE=LD_LIBRARY_PATH=\$(TOOLLIBDIR):\$\$LD_LIBRARY_PATH
MK
  cat >"$native/config/icucross.inc" <<'MK'
CURR_FULL_DIR?=$(shell pwd | sed 's/ /\\ /g')
MK
  mkdir -p "$WORK/build/icu/lib" "$WORK/build/icu/bin"
  cd "$WORK/build/icu"
  "$src/configure" --host=$HOST --with-cross-build="$native" --prefix="$STAGE" \
    --enable-static --disable-shared --disable-tools --disable-tests --disable-samples \
    --disable-extras --disable-icuio --disable-layoutex --disable-dyload \
    CC="$MINGW_CC" CXX="$MINGW_CXX"
  # Only the common library (character properties are compiled into it) and
  # the stub data library: no converters, locales or break rules to load.
  make -j "$JOBS" -C stubdata
  make -j "$JOBS" -C common
  make -C stubdata install
  make -C common install
  # CMake's FindICU looks for MSVC's "s" prefix of static libraries only, and
  # links just the libraries named, so icuuc carries the stub data with it.
  cp "$STAGE/lib/libsicudt.a" "$STAGE/lib/libicudt.a"
  cp "$STAGE/lib/libsicudt.a" "$STAGE/lib/libicudata.a"
  (cd "$WORK/build/icu" && rm -rf merge && mkdir merge && cd merge &&
     $HOST-ar x "$STAGE/lib/libsicudt.a" &&
     cp "$STAGE/lib/libsicuuc.a" "$STAGE/lib/libicuuc.a" &&
     $HOST-ar rs "$STAGE/lib/libicuuc.a" ./*)
  # Without this, ICU's headers declare every function dllimport.
  sed -i '0,/^#define _PLATFORM_H$/s//&\n\n\/* Built as a static library for Windows. *\/\n#ifndef U_STATIC_IMPLEMENTATION\n#define U_STATIC_IMPLEMENTATION\n#endif/' \
    "$STAGE/include/unicode/platform.h"
  grep -q '^#define U_STATIC_IMPLEMENTATION' "$STAGE/include/unicode/platform.h"
}

build_curl() {
  fetch_source curl curl
  # Windows' own TLS (Schannel) and certificate store; HTTP(S) only.
  cmake_build curl -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_BEARSSL=OFF \
    -DCURL_USE_WOLFSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DCURL_USE_GSSAPI=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DUSE_LIBRTMP=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DHTTP_ONLY=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  # Without this, curl.h declares every function dllimport.
  sed -i '0,/^#define CURLINC_CURL_H/s//&\n\n\/* Built as a static library for Windows. *\/\n#ifndef CURL_STATICLIB\n#define CURL_STATICLIB\n#endif/' \
    "$STAGE/include/curl/curl.h"
  grep -q '^#define CURL_STATICLIB' "$STAGE/include/curl/curl.h"
}

build_libzip() {
  fetch_source libzip libzip
  cmake_build libzip -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_gtest() {
  fetch_source googletest googletest
  # Windows' own threading primitives, not winpthreads.
  cmake_build googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
}

# Runs build_$1 in a bash of its own (so that errexit holds whatever the
# caller's context), with its output in $WORK/log/$1.log, and says how long it took.
# The processor time (user + system, all cores) tells more than the wall time
# on a busy machine and says what a machine with fewer cores needs.
run() {
  local name=$1 start=$SECONDS rc=0 cpu TIMEFORMAT='%U %S'
  say "building $name"
  { time bash -euo pipefail -c "build_$name" >"$WORK/log/$name.log" 2>&1; } 2>"$WORK/log/$name.cpu" || rc=$?
  if [ $rc -ne 0 ]; then
    say "FAILED: $name. Last lines of $WORK/log/$name.log:"
    tail -n 40 "$WORK/log/$name.log" >&2
    return 1
  fi
  cpu=$(awk '{ printf "%d", $1 + $2 }' "$WORK/log/$name.cpu")
  echo "$name $((SECONDS - start)) $cpu" >>"$WORK/times"
  say "built $name in $((SECONDS - start)) s (processor time $cpu s)"
}

# Runs each argument (a command line) at the same time; fails if any failed.
together() {
  local pids=() cmd p rc=0
  for cmd in "$@"; do
    (eval "$cmd") &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || rc=1; done
  return $rc
}

# ---------------------------------------------------------------- main
T0=$SECONDS
ensure_deb_src
say "updating the package lists"
apt_get update >"$WORK/log/apt-update.log" 2>&1 || { cat "$WORK/log/apt-update.log" >&2; exit 1; }

rm -rf "$STAGE" "$PREFIX"
mkdir -p "$STAGE/include" "$STAGE/lib/pkgconfig" "$STAGE/bin"
say "building into $STAGE (work folder $WORK, $JOBS cores)"

export -f say fetch_source cmake_configure cmake_build build_zlib build_json build_jpeg build_png build_webp \
  build_protobuf build_opencv build_tcl build_tk build_icu build_curl build_libzip build_gtest
export HERE HOST JOBS STAGE WORK SRC_CACHE MINGW_CC MINGW_CXX

run zlib
run json
# Independent chains run side by side: configure steps are serial, and the
# long OpenCV build should start as soon as its own dependencies are there.
if ! together \
    'together "run jpeg" "run png" "run webp" "run protobuf" && run opencv' \
    'run tcl && run tk' \
    'run icu' \
    'run curl' \
    'run libzip' \
    'run gtest'; then
  say "build failed; work folder kept: $WORK"
  exit 1
fi

# Every library here is static, so what pkg-config files call private is
# needed by every program that links them.
for pc in "$STAGE"/lib/pkgconfig/*.pc "$STAGE"/share/pkgconfig/*.pc; do
  [ -f "$pc" ] || continue
  for field in Libs Requires; do
    private=$(sed -n "s/^$field\.private:[[:space:]]*//p" "$pc")
    public=$(sed -n "s/^$field:[[:space:]]*//p" "$pc")
    if [ "$field" = Libs ]; then
      # (curl's lists them in both already)
      for flag in $private; do
        case " $public " in *" $flag "*) ;; *) public="$public $flag" ;; esac
      done
    elif [ -n "$private" ]; then
      public="${public:+$public, }$private"
    fi
    sed -i "/^$field\.private:/d" "$pc"
    if grep -q "^$field:" "$pc"; then
      sed -i "s|^$field:.*|$field: $public|" "$pc"
    elif [ -n "$public" ]; then
      echo "$field: $public" >>"$pc"
    fi
  done
done

# Installed CMake packages, pkg-config files and tclConfig.sh name the folder
# they were installed into; after the rename that is $PREFIX.
grep -rlIF --null "$STAGE" "$STAGE" | xargs -0 -r sed -i "s|${STAGE//./\\.}|$PREFIX|g"
sort "$WORK/versions" >"$STAGE/debian-source-versions.txt"
touch "$STAGE/.complete"
mv "$STAGE" "$PREFIX"

say "per library, wall seconds (the builds overlap) and processor seconds:"
sort -k2 -n -r "$WORK/times" | while read -r name secs cpu; do
  say "  $(printf '%-10s %6d %6d' "$name" "$secs" "$cpu")"
done
say "total $((SECONDS - T0)) s wall, $(awk '{ s += $3 } END { print s }' "$WORK/times") s processor"
rm -rf "$WORK"
finish
