# Sourced by the test scripts: the Wine environment of one test run.
#   wine_up    creates the prefix once (build/wine/prefix), starts one persistent
#              wineserver and an Xvfb display for the whole run
#   wine_down  ends both
# Everything runs with the code page 936 locale, Wine's debug output off, no network.
SK_ROOT=${SK_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX=${SK_WINEPREFIX:-$SK_ROOT/build/wine/prefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export LANG=zh_CN.UTF-8
export LC_ALL=zh_CN.UTF-8
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export SK_DISPLAY_NUMBER=${SK_DISPLAY_NUMBER:-97}
export DISPLAY=:$SK_DISPLAY_NUMBER
SK_WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
export SK_WINE
# The 32-bit loader runs the x86 build in the same (WoW64) prefix.
if [ -x /usr/lib/wine/wine ]; then SK_WINE32=/usr/lib/wine/wine; else SK_WINE32=$(command -v wine || true); fi
export SK_WINE32
export SK_DRIVES=$SK_ROOT/build/wine/drives

# Which Wine loaders are installed: the prefix's layout depends on it.
_sk_wine_arches() {
  local a=""
  [ -x /usr/lib/wine/wine64 ] && a="${a}win64 "
  [ -x /usr/lib/wine/wine ] && a="${a}win32 "
  # and the layout of the staged drives, so that a prefix staged otherwise is made anew
  echo "${a}drives-2"
}

_sk_reg() { "$SK_WINE" reg "$@" >/dev/null 2>&1; }

# Drives of the test prefix: Z: (the whole Linux file system) is made a network drive,
# so that a walk over every local hard disk stays inside the prefix; D: is a CD-ROM,
# E: a floppy, F: a RAM disk, G: a second hard disk and H: a hard disk that stays empty,
# each a folder under build/wine.
_sk_stage_drives() {
  local dd=$WINEPREFIX/dosdevices letter type
  for letter in d e f g h; do
    mkdir -p "$SK_DRIVES/$letter"
    ln -sfn "$SK_DRIVES/$letter" "$dd/$letter:"
  done
  rm -f "$dd/d::" "$dd/e::"
  for pair in z:network d:cdrom e:floppy f:ramdisk g:hd h:hd c:hd; do
    _sk_reg add 'HKLM\Software\Wine\Drives' /v "${pair%%:*}:" /t REG_SZ /d "${pair#*:}" /f
  done
}

wine_up() {
  # The display server picks a free display itself (-displayfd), so that two test runs on
  # one machine never share or fight over one.
  if [ -z "${SK_XVFB_PID:-}" ]; then
    local fifo
    fifo=$(mktemp -u "${TMPDIR:-/tmp}/sk-xvfb.XXXXXX")
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    export SK_XVFB_PID=$!
    local number=""
    read -r -t 20 number <"$fifo" || true
    rm -f "$fifo"
    if [ -n "$number" ]; then
      export SK_DISPLAY_NUMBER=$number
      export DISPLAY=:$number
    else
      echo "wine-env: Xvfb did not report a display" >&2
    fi
  fi
  # A prefix made by another set of Wine architectures (wine64 alone, or with wine32)
  # does not start under the other: it is made anew when that set changes.
  local arches
  arches=$(_sk_wine_arches)
  if [ -f "$WINEPREFIX/.sk-ready" ] && [ "$(cat "$WINEPREFIX/.sk-ready")" != "$arches" ]; then
    rm -f "$WINEPREFIX/.sk-ready"
  fi
  if [ ! -f "$WINEPREFIX/.sk-ready" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    _sk_stage_drives
    wineserver -w
    echo "$arches" >"$WINEPREFIX/.sk-ready"
  fi
  # One persistent wineserver for the whole run: later programs attach to it.
  wineserver -p >/dev/null 2>&1 || true
  "$SK_WINE" cmd /c exit >/dev/null 2>&1 || true
}

wine_down() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [ -n "${SK_XVFB_PID:-}" ]; then kill "$SK_XVFB_PID" 2>/dev/null || true; fi
}
