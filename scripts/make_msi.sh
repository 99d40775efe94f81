#!/usr/bin/env bash
# Builds the Windows Installer package of one architecture with wixl, from
# packaging/win32/download-tool.wxs and a folder that holds the programs
# (DownloadTool.exe, DownloadStation.exe, download-cli.exe).
#
#   make_msi.sh STAGE i686|x86_64 VERSION MSI
#
# scripts/package.sh runs it with the version of CMakeLists.txt; the MSI test
# also with other versions, to see one package replace another.
set -euo pipefail

stage="$(cd "$1" && pwd)"
arch="$2"
version="$3"
msi="$(realpath -m "$4")"
wxs="$(cd "$(dirname "$0")/.." && pwd)/packaging/win32/download-tool.wxs"

case "$arch" in
    x86_64) wixl_arch=x64 program_files=ProgramFiles64Folder win64=yes ;;
    i686) wixl_arch=x86 program_files=ProgramFilesFolder win64=no ;;
    *) echo "make_msi.sh: unknown architecture $arch (i686 or x86_64)" >&2; exit 2 ;;
esac
if ! [[ "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)(\.[0-9]+)?$ ]]; then
    echo "make_msi.sh: version $version is not A.B.C or A.B.C.D" >&2
    exit 2
fi
# Windows Installer compares the first three fields (see the .wxs).
next_build="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))"

# The UpgradeCode stays; the ProductCode is a name-based UUID of the version
# and the architecture, so each version (and each architecture) is a
# product of its own, and building a version again gives the same one.
upgrade_code=$(sed -n 's/^<?define UpgradeCode = "\([0-9A-F-]*\)" ?>$/\1/p' "$wxs")
product_code=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
    "$upgrade_code" "download-tool $version $arch")

# wixl takes files from paths relative to where it runs.
cd "$stage"
rm -f "$msi"
wixl --arch "$wixl_arch" -D Version="$version" -D NextBuild="$next_build" \
    -D ProductCode="$product_code" -D ProgramFiles="$program_files" -D Win64="$win64" \
    -D Stage=. -o "$msi" "$wxs"
# wixl can fail and still exit 0 (an output it could not open).
[ -s "$msi" ] || { echo "make_msi.sh: wixl made no $msi" >&2; exit 1; }
