# Sourced by the Wine helpers: sets up the environment of one Wine root, a
# folder that holds the prefix, the preload shim and the Xvfb state.
#   VELMORA_WINE_ROOT  the folder (required)
#   velmora_wine_args  (array) the calling script's arguments after ROOT
# Afterwards WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES and, where Xvfb runs,
# DISPLAY are exported.
#
# A root may belong to another user (its file "owner" names that user; see
# `wine-session ROOT start --user NAME`): Wine refuses a prefix that is not
# the caller's own, so a caller running as root is switched to that user
# here, by running the calling script again as that user.

: "${VELMORA_WINE_ROOT:?VELMORA_WINE_ROOT is not set}"
if [ -f "$VELMORA_WINE_ROOT/owner" ]; then
  velmora_wine_owner=$(cat "$VELMORA_WINE_ROOT/owner")
  if [ "$(id -un)" != "$velmora_wine_owner" ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "$(basename "$0"): $VELMORA_WINE_ROOT belongs to $velmora_wine_owner; run this as root or as $velmora_wine_owner" >&2
      exit 1
    fi
    exec setpriv --reuid="$velmora_wine_owner" --regid="$(id -g "$velmora_wine_owner")" --clear-groups \
      env HOME="$VELMORA_WINE_ROOT/home" USER="$velmora_wine_owner" LOGNAME="$velmora_wine_owner" \
      "$0" "$VELMORA_WINE_ROOT" "${velmora_wine_args[@]}"
  fi
fi
mkdir -p "$VELMORA_WINE_ROOT"
VELMORA_WINE_ROOT=$(cd "$VELMORA_WINE_ROOT" && pwd)
export VELMORA_WINE_ROOT
export WINEPREFIX="$VELMORA_WINE_ROOT/prefix"
# Wine's own chatter is off, unless the caller asks for a channel
# (VELMORA_WINEDEBUG, e.g. +debugstr for what a program says to a debugger).
export WINEDEBUG=-all${VELMORA_WINEDEBUG:+,$VELMORA_WINEDEBUG}
# No Mono or Gecko installer prompts when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

velmora_wine_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Where the kernel runs 32-bit code through qemu-user, preload the shim that
# keeps Wine's start-up fast (see noreplace.c).
if [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] && grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386; then
  shim="$VELMORA_WINE_ROOT/shim"
  if [ ! -f "$shim/lib/i386-linux-gnu/libnoreplace.so" ] || [ "$velmora_wine_dir/noreplace.c" -nt "$shim/lib/i386-linux-gnu/libnoreplace.so" ]; then
    mkdir -p "$shim/lib/i386-linux-gnu" "$shim/lib/x86_64-linux-gnu"
    clang -m32 -O2 -fPIC -shared -nostdlib -o "$shim/lib/i386-linux-gnu/libnoreplace.so.tmp" "$velmora_wine_dir/noreplace.c"
    clang -O2 -fPIC -shared -nostdlib -o "$shim/lib/x86_64-linux-gnu/libnoreplace.so.tmp" "$velmora_wine_dir/noreplace.c"
    mv -f "$shim/lib/i386-linux-gnu/libnoreplace.so.tmp" "$shim/lib/i386-linux-gnu/libnoreplace.so"
    mv -f "$shim/lib/x86_64-linux-gnu/libnoreplace.so.tmp" "$shim/lib/x86_64-linux-gnu/libnoreplace.so"
  fi
  export LD_PRELOAD="$shim/\$LIB/libnoreplace.so${LD_PRELOAD:+:$LD_PRELOAD}"
  # Windows programs see it too: some faults look different there (Wine gets
  # no trap number from qemu and reports a page fault as an illegal
  # instruction), and tests say so instead of failing.
  export VELMORA_WINE_QEMU=1
fi

if [ -f "$VELMORA_WINE_ROOT/xvfb.display" ]; then
  DISPLAY=$(cat "$VELMORA_WINE_ROOT/xvfb.display")
  export DISPLAY
fi
