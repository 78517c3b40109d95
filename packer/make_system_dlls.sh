#!/usr/bin/env bash
# Writes packer/system_dlls.txt, the names of the DLLs the packer counts as part of
# Windows, from what a Debian build machine has (no network): the DLL names that
# mingw-w64's import libraries link against (the Windows SDK's DLLs as mingw-w64 knows
# them), kept where Wine 8 implements the DLL too (a DLL that applications really
# import, not a server component of an older Windows), plus the names below that every
# Windows 10 and 11 ships without an import library in mingw-w64; less the
# redistributable runtimes, which an application must bring. API set names
# (api-ms-win-*, ext-ms-*) are a rule in the packer, not names in the list.
#
#   packer/make_system_dlls.sh > packer/system_dlls.txt
set -euo pipefail

MINGW_LIB=/usr/x86_64-w64-mingw32/lib
WINE_DLLS=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Import libraries name their DLL in the import descriptors they hold.
for lib in "$MINGW_LIB"/lib*.a; do
  strings -a "$lib" | grep -iE '^[A-Za-z0-9_.+-]+\.(dll|drv|ocx|cpl)$' || true
done | tr 'A-Z' 'a-z' | grep -vE '^(api|ext)-ms-' | sort -u >"$work/mingw"
ls "$WINE_DLLS" | tr 'A-Z' 'a-z' | sort -u >"$work/wine"

# Windows 10 and 11 ship these in System32; mingw-w64 has no import library for them.
cat >"$work/added" <<'NAMES'
amsi.dll
asycfilt.dll
bcryptprimitives.dll
cabview.dll
certcli.dll
clbcatq.dll
clfsw32.dll
combase.dll
comcat.dll
cryptxml.dll
cscapi.dll
d3d10_1.dll
d3d10core.dll
d3d8.dll
devobj.dll
directmanipulation.dll
dpapi.dll
fmifs.dll
icm32.dll
ieframe.dll
imgutil.dll
jscript.dll
kernelbase.dll
linkinfo.dll
lpk.dll
mfc42.dll
mfc42u.dll
mfcore.dll
mferror.dll
mfmediaengine.dll
mscoree.dll
msdelta.dll
msrating.dll
msvcp_win.dll
msxml3.dll
msxml6.dll
ncobjapi.dll
netshell.dll
netutils.dll
ninput.dll
nsi.dll
ntmarta.dll
ntshrui.dll
odbcconf.dll
olepro32.dll
riched32.dll
rpchttp.dll
rtworkq.dll
sechost.dll
sens.dll
shimgvw.dll
sppc.dll
srvcli.dll
taskschd.dll
tzres.dll
uianimation.dll
uiautomationcore.dll
uiribbon.dll
vbscript.dll
webservices.dll
win32u.dll
wintypes.dll
wmvcore.dll
wscapi.dll
xaudio2_9.dll
xmllite.dll
NAMES

# Redistributable runtimes and the DirectX extras: compilers' C and C++ runtimes
# (Windows' own msvcrt.dll, msvcp60.dll and atl.dll stay), OpenMP and ConcRT, the
# d3dx, d3dcompiler (but for the 47 Windows ships), XInput 1.1 to 1.3, X3DAudio,
# XAPOFX, XACT and XAudio 2.0 to 2.7 runtimes of the DirectX redistributable.
redistributable='^(msvcr[0-9].*|msvcp([^6w_].*|6[^0].*)|vcruntime.*|ucrtbased\.dll|vcomp.*|concrt.*|msvcm.*|atl[0-9].*'
redistributable+='|mfc(7|8|9|1[0-9]).*|lib(stdc\+\+|gcc|winpthread|gomp|ssp|quadmath|gfortran|atomic).*'
redistributable+='|d3dx.*|d3dcompiler(_(3[0-9]|4[0-6]))?\.dll|d3dcsx.*|xinput1_[123]\.dll|x3daudio.*|xapofx.*|xactengine.*'
redistributable+='|xaudio2_[0-7]\.dll)$'

{
  echo "# The DLLs the packer counts as part of Windows: shipped in System32 by every"
  echo "# Windows version the launcher supports (Windows 10 and 11). One lower-case name a"
  echo "# line; lines starting with # are comments. API sets (api-ms-win-*, ext-ms-*) are"
  echo "# a rule in the packer. A name missing here gives a warning at pack time, never a"
  echo "# silent pass."
  echo "#"
  echo "# Source: made by packer/make_system_dlls.sh on $(date -u +%Y-%m-%d), with no network:"
  echo "# the DLL names of mingw-w64 $(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev 2>/dev/null || echo '?')'s import libraries"
  echo "# that Wine $(dpkg-query -W -f='${Version}' libwine 2>/dev/null || echo '?') implements too, and the Windows DLLs the"
  echo "# script names itself; less the redistributable runtimes (the C and C++ runtimes of"
  echo "# compilers, libstdc++, libgcc, libwinpthread, the DirectX extras), which an"
  echo "# application must pack."
  comm -12 "$work/mingw" "$work/wine" | cat - "$work/added" | sort -u | grep -vE "$redistributable"
}
