#!/usr/bin/env bash
# The install check: installs the build tree BUILD into a temporary prefix,
# checks what landed there, then builds and runs the two examples against
# it (a C program through pkg-config, a CMake project through
# find_package(Brindle)). Usage: check_install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

failed=0
need() { [ -e "$prefix/$1" ] || { echo "FAILED: $1 not installed"; failed=1; }; }
libdir=$(sed -n 's/^libdir=\${prefix}\///p' "$(find "$prefix" -name brindle.pc | head -n 1)")
need include/brindle/brindle.h
need include/brindle/brindle_codec.h
need "$libdir/libbrindle.a"
need "$libdir/libbrindle.so"
need "$libdir/libbrindle.so.0"
need "$libdir/libbrindle_codec.so"
need "$libdir/pkgconfig/brindle.pc"
need "$libdir/cmake/Brindle/BrindleConfig.cmake"
need "$libdir/cmake/Brindle/BrindleConfigVersion.cmake"
if [ -f "$src/tools/brindle/CMakeLists.txt" ]; then need bin/brindle; fi
if [ -f "$src/tools/brindle/brindle.1" ]; then need share/man/man1/brindle.1; fi
[ "$failed" -eq 0 ] || exit 1

# The installed tool starts from the prefix (its libraries found there).
if [ -x "$prefix/bin/brindle" ]; then
    "$prefix/bin/brindle" --help >"$work/tool.log" 2>&1 || "$prefix/bin/brindle" >"$work/tool.log" 2>&1 || true
    if grep -q "error while loading shared libraries" "$work/tool.log"; then
        echo "FAILED: the installed tool cannot find its libraries: $(cat "$work/tool.log")"
        exit 1
    fi
fi

echo "== pkg-config: $(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --modversion brindle)"
cp -r "$src/examples" "$work/examples"
PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig make -s -C "$work/examples/c-pkg-config" >"$work/make.log" 2>&1 ||
    { cat "$work/make.log"; echo "FAILED: the C example does not build through pkg-config"; exit 1; }
"$work/examples/c-pkg-config/example"

# The guide's example (docs/c-api.md shows wav_roundtrip.c whole) on a WAV
# file of speech from the corpus.
if ! diff <(sed -n '/^```c$/,/^```$/p' "$src/docs/c-api.md" | sed '1d;$d') "$src/examples/c-pkg-config/wav_roundtrip.c" >/dev/null; then
    echo "FAILED: the example in docs/c-api.md is not examples/c-pkg-config/wav_roundtrip.c"
    exit 1
fi
speech=${BRINDLE_CORPUS:-$HOME/.cache/brindle/corpus}/16000/c2-hts1a.s16
if [ -f "$speech" ]; then
    bytes=$(stat -c %s "$speech")
    le32() { printf "\\x%02x\\x%02x\\x%02x\\x%02x" $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
    {
        printf "RIFF$(le32 $((36 + bytes)))WAVEfmt $(le32 16)\\x01\\x00\\x01\\x00$(le32 16000)$(le32 32000)\\x02\\x00\\x10\\x00data$(le32 "$bytes")"
        cat "$speech"
    } >"$work/in.wav"
    "$work/examples/c-pkg-config/wav_roundtrip" "$work/in.wav" "$work/out.wav"
    [ "$(stat -c %s "$work/out.wav")" -eq $((44 + bytes / 640 * 640)) ] ||
        { echo "FAILED: wav_roundtrip wrote $(stat -c %s "$work/out.wav") bytes"; exit 1; }
else
    echo "no corpus: wav_roundtrip built but not run"
fi

echo "== find_package(Brindle)"
cmake -S "$work/examples/cmake-find-package" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; echo "FAILED: find_package(Brindle)"; exit 1; }
cmake --build "$work/cmake-build" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; echo "FAILED: the CMake example does not build"; exit 1; }
"$work/cmake-build/roundtrip"
"$work/cmake-build/roundtrip_static"
echo "install check passed"
