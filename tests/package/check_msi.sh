#!/usr/bin/env bash
# The Windows Installer packages, made by scripts/package.sh from the Windows
# builds whose names start with WIN_BUILD (build/win- by default).
#
# Both are read as files: their tables (the three programs, one component
# each, in Program Files or Program Files (x86), the Start-menu entries, a
# per-machine install, the one UpgradeCode, a ProductCode of their own) and
# the programs inside them, 64-bit or 32-bit as the package says.
#
# The 64-bit one is installed under Wine, in a Wine prefix of its own made
# for this check: silently over an older package, which it replaces; then
# its download-cli.exe tells its version, the Start-menu entries and the
# entry of Add/Remove Programs are there; a silent uninstall leaves nothing
# behind; and over a newer package it refuses to install.
#
# Usage: tests/package/check_msi.sh [WIN_BUILD]
set -euo pipefail

cd "$(dirname "$0")/../.."
win_build="${1:-build/win-}"
started=$SECONDS

work=$(mktemp -d)
prefix="$work/wineprefix"
boot=""
cleanup() {
    if [ -n "$boot" ]; then
        kill "$boot" 2>/dev/null || true
    fi
    if [ -d "$prefix" ]; then
        WINEPREFIX="$prefix" timeout 30 wineserver -k 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "msi check: $*" >&2
    exit 1
}

# The Wine prefix is made while the packages are: no menu entries on this
# desktop (winemenubuilder), no .NET or browser to fetch.
wine_cmd="$(command -v wine || command -v wine64 || true)"
[ -n "$wine_cmd" ] || fail "wine is not installed"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
export LC_ALL=C.UTF-8
(timeout 120 "$wine_cmd" wineboot --init && timeout 60 wineserver -w) >/dev/null 2>&1 &
boot=$!

WIN_BUILD="$win_build" DIST="$work" scripts/package.sh msi >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "scripts/package.sh could not make the packages"; }

version=$(sed -n 's/^project(DownloadTool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
programs="DownloadStation.exe DownloadTool.exe download-cli.exe"

# One table of a package, without its three header lines.
table() { msiinfo export "$1" "$2" | tail -n +4 | tr -d '\r'; }
property() { table "$1" Property | awk -F'\t' -v name="$2" '$1 == name { print $2 }'; }

declare -A product_code component_ids extracted
for arch in i686 x86_64; do
    msi="$work/download-tool-$version-$arch.msi"
    [ -f "$msi" ] || fail "no download-tool-$version-$arch.msi"
    case "$arch" in
        x86_64) bits=64 program_files=ProgramFiles64Folder attributes=256 platform="x64;1033" ;;
        i686) bits=32 program_files=ProgramFilesFolder attributes=0 platform="Intel;1033" ;;
    esac
    name=$(basename "$msi")

    [ "$(property "$msi" ProductVersion)" = "$version" ] || fail "$name is not version $version"
    [ "$(property "$msi" ALLUSERS)" = 1 ] || fail "$name is not installed per machine"
    [ "$(property "$msi" UpgradeCode)" = "{F6AADE78-9D1B-4B8E-8B20-3467B5616C79}" ] ||
        fail "$name has UpgradeCode $(property "$msi" UpgradeCode)"
    product_code[$arch]=$(property "$msi" ProductCode)
    said=$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')
    [ "$said" = "$platform" ] || fail "$name is for \"$said\", not $platform"

    # Program Files (x86) is ProgramFilesFolder in a 32-bit package.
    table "$msi" Directory | grep -qx "INSTALLDIR	$program_files	Download Tool" ||
        fail "$name does not install into $program_files\\Download Tool"
    files=$(table "$msi" File | cut -f 3 | sort | xargs)
    [ "$files" = "$programs" ] || fail "$name holds \"$files\", not \"$programs\""
    # Each program a component of its own, keyed by it, 64-bit in the
    # 64-bit package (attribute 256).
    while IFS='|' read -r component id directory attr _ keypath; do
        [ "$directory" = INSTALLDIR ] || fail "$name: $component is in $directory"
        [ "$attr" = "$attributes" ] || fail "$name: $component has attributes $attr, not $attributes"
        file=$(table "$msi" File | awk -F'\t' -v key="$keypath" '$1 == key { print $3 }')
        [ -n "$file" ] || fail "$name: $component is keyed by $keypath, which is no file"
        component_ids[$arch]+="$id "
    done < <(table "$msi" Component | tr "\t" "|")
    # The older package goes between InstallValidate and InstallInitialize;
    # the folder Add/Remove Programs shows is taken after CostFinalize.
    sequence=$(table "$msi" InstallExecuteSequence | awk -F'\t' '{ print $1 "=" $3 }' | xargs)
    step() { sed -n "s/.*\<$1=\([0-9]*\).*/\1/p" <<<"$sequence" | grep . || echo -1; }
    (($(step CostFinalize) < $(step SetInstallLocation) &&
        $(step InstallValidate) < $(step RemoveExistingProducts) &&
        $(step RemoveExistingProducts) < $(step InstallInitialize))) ||
        fail "$name runs its actions in this order: $sequence"
    for entry in "Download Tool|DownloadTool.exe" "Download Station|DownloadStation.exe"; do
        title="${entry%|*}" exe="${entry#*|}"
        table "$msi" Shortcut | awk -F'\t' -v t="$title" -v x="[#$exe]" \
            '$2 == "ProgramMenuFolder" && $3 == t && $5 == x { found = 1 } END { exit !found }' ||
            fail "$name has no Start-menu entry \"$title\" for $exe"
    done

    # msiextract names the folders as it likes (Program Files, or none).
    msiextract -C "$work/$arch" "$msi" >/dev/null
    extracted[$arch]=$(dirname "$(find "$work/$arch" -name DownloadTool.exe | head -n 1)")
    for exe in $programs; do
        kind=gui
        [ "$exe" = download-cli.exe ] && kind=console
        bash tests/win32/check_pe.sh "${extracted[$arch]}/$exe" "$bits" "$kind" >/dev/null ||
            fail "$name: $exe is not a $bits-bit $kind program"
    done
    echo "$name: $programs, $bits-bit, into $program_files\\Download Tool"
done
[ "${product_code[i686]}" != "${product_code[x86_64]}" ] ||
    fail "both packages have ProductCode ${product_code[i686]}"
for id in ${component_ids[i686]}; do
    [[ " ${component_ids[x86_64]}" != *" $id "* ]] || fail "component $id is in both packages"
done

booted=0
wait "$boot" || booted=$?
boot=""
[ "$booted" = 0 ] || fail "wineboot did not make the Wine prefix (status $booted)"

msiexec() {
    local action="$1" msi="$2"
    timeout 120 "$wine_cmd" msiexec "$action" "$(winepath -w "$msi" 2>/dev/null)" /qn >/dev/null 2>&1
}
uninstall="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
# The entries of Add/Remove Programs: their keys (a product's is its
# ProductCode), or with a ProductCode that entry's values, "NAME TYPE VALUE".
entries() { timeout 30 "$wine_cmd" reg query "$uninstall${1:+\\$1}" 2>/dev/null | tr -d '\r'; }
value() { sed -n "s/^ *$1 *REG_[A-Z_]* *//p" <<<"$2"; }
# The Start-menu entries, wherever this Wine keeps them (the user's folder
# or ProgramData).
shortcut() { find "$prefix/drive_c" -path "*/Start Menu/Programs/$1.lnk" 2>/dev/null; }

# An older and a newer package, of stand-ins for the programs: the older
# with the same first three fields, as Windows Installer compares only those.
IFS=. read -r major minor build revision <<<"$version"
if [ "${revision:-0}" -gt 0 ]; then
    older="$major.$minor.$build.$((revision - 1))"
else
    older="0.0.1"
fi
newer="$major.$minor.$((build + 1)).0"
for other in older newer; do
    mkdir -p "$work/$other"
    for exe in $programs; do
        echo "$exe of the $other package" >"$work/$other/$exe"
    done
    scripts/make_msi.sh "$work/$other" x86_64 "${!other}" "$work/$other.msi" \
        >>"$work/package.log" 2>&1 || { cat "$work/package.log" >&2; fail "no $other package"; }
done
older_code=$(property "$work/older.msi" ProductCode)
newer_code=$(property "$work/newer.msi" ProductCode)
code="${product_code[x86_64]}"
msi="$work/download-tool-$version-x86_64.msi"
installed="$prefix/drive_c/Program Files/Download Tool"

msiexec /i "$work/older.msi" || fail "the package of $older did not install"
[[ "$(entries)" == *"$older_code"* ]] || fail "the package of $older is not in Add/Remove Programs"

msiexec /i "$msi" || fail "msiexec /i $(basename "$msi") /qn failed"
[[ "$(entries)" != *"$older_code"* ]] || fail "$version did not replace $older: both are installed"
entry=$(entries "$code") || fail "no entry $uninstall\\$code in Add/Remove Programs"
for expected in "DisplayName|Download Tool" "DisplayVersion|$version" "Publisher|Download Tool Team" \
    "InstallLocation|C:\\Program Files\\Download Tool\\" "UninstallString|MsiExec.exe /X$code"; do
    said=$(value "${expected%%|*}" "$entry")
    [ "$said" = "${expected#*|}" ] || fail "Add/Remove Programs has ${expected%%|*} \"$said\", not \"${expected#*|}\""
done
for exe in $programs; do
    [ -f "$installed/$exe" ] || fail "no C:\\Program Files\\Download Tool\\$exe"
    cmp -s "$installed/$exe" "${extracted[x86_64]}/$exe" || fail "the installed $exe is not the packaged one"
done
said=$(timeout 30 "$wine_cmd" 'C:\Program Files\Download Tool\download-cli.exe' --version 2>&1 | tr -d '\r') ||
    fail "the installed download-cli.exe --version failed: $said"
[ "$said" = "download-cli $version" ] || fail "the installed download-cli.exe --version says \"$said\""
for entry in "Download Tool|DownloadTool.exe" "Download Station|DownloadStation.exe"; do
    title="${entry%|*}" exe="${entry#*|}"
    lnk=$(shortcut "$title")
    [ -n "$lnk" ] || fail "no Start-menu entry \"$title\""
    grep -qaF "C:\\Program Files\\Download Tool\\$exe" "$lnk" || fail "\"$title\" does not start $exe"
done
echo "installed under Wine over $older: $programs, the Start-menu entries in ${lnk#"$prefix/drive_c/"}"

msiexec /x "$msi" || fail "msiexec /x $(basename "$msi") /qn failed"
[[ "$(entries)" != *"$code"* ]] || fail "the entry in Add/Remove Programs stays after the uninstall"
[ ! -e "$installed" ] ||
    fail "the uninstall leaves C:\\Program Files\\Download Tool, holding: $(find "$installed" -mindepth 1 -printf '%P ')"
for title in "Download Tool" "Download Station"; do
    [ -z "$(shortcut "$title")" ] || fail "the uninstall leaves the Start-menu entry \"$title\""
done
left=$(find "$prefix/drive_c" -iname '*download?tool*' -o -iname '*download?station*' \
    -o -iname 'download-cli*' -o -iname "$code" -o -iname '*.msi' | sed "s|^$prefix/drive_c/||")
[ -z "$left" ] || fail "the uninstall leaves $left"
echo "uninstalled under Wine: no file, folder, Start-menu entry or uninstall entry left"

msiexec /i "$work/newer.msi" || fail "the package of $newer did not install"
if msiexec /i "$msi"; then
    fail "$version installed over the newer $newer"
fi
[[ "$(entries)" == *"$newer_code"* ]] || fail "$version removed the newer $newer"
[[ "$(entries)" != *"$code"* ]] || fail "$version is in Add/Remove Programs beside the newer $newer"
echo "over $newer: refused, $newer left in place"

# The whole registry, as the Wine server writes it when it ends: nothing of
# the package or the older one, braced or in the packed form Windows
# Installer's keys use, after the uninstall and the refused install.
timeout 60 wineserver -w || true
packed() { # {12345678-9ABC-DEF0-1234-56789ABCDEF0} -> 87654321CBA90FED2143658709BADCFE
    python3 -c 'import sys, uuid; b = uuid.UUID(sys.argv[1]).hex.upper()
print(b[7::-1] + b[11:7:-1] + b[15:11:-1] + "".join(b[i + 1] + b[i] for i in range(16, 32, 2)))' "$1"
}
for c in "$code" "$older_code"; do
    for form in "${c:1:36}" "$(packed "$c")"; do
        ! grep -qiF "$form" "$prefix"/*.reg || fail "the registry keeps $form after the uninstall"
    done
done
echo "the registry holds nothing of $version or $older"

echo "msi check: $((SECONDS - started)) s"
