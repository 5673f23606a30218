# Sourced by scripts/demo and scripts/bench: runs the sample launcher under
# Wine and waits for its second stage.
#   launcher_setup WINE_ROOT     start the Wine session, find the working folder
#   launcher_run                 one run; sets RUN_EXIT, RUN_US, RUN_MS and
#                                RUN_RETRIES (what the launcher said to a
#                                debugger: how often another program's hold
#                                on a file had to be waited out)
#   wait_for_receipt SECONDS     waits for the second stage's receipt; sets RECEIPT_MS
# After launcher_setup: WORK_WIN (Windows path) and WORK_LINUX (Linux path)
# of the working folder.

LAUNCHER=${LAUNCHER:-build/win32/samples/Setup_Velmora2024_Win64.exe}
WINE_SESSION=cmake/wine/wine-session
WINE_RUN=cmake/wine/wine-run
APP_TITLE=Setup_Velmora2024_Win64

now_ms() { echo $(($(date +%s%N) / 1000000)); }
now_us() { echo $(($(date +%s%N) / 1000)); }

launcher_setup() {
  LAUNCHER_WINE_ROOT=$1
  # A session left over from an interrupted run is ended first.
  "$WINE_SESSION" "$LAUNCHER_WINE_ROOT" stop
  "$WINE_SESSION" "$LAUNCHER_WINE_ROOT" start
  trap 'cmake/wine/wine-session "$LAUNCHER_WINE_ROOT" stop' EXIT
  # The launcher puts its working folder into the temporary folder that
  # Windows gives it; ask the same prefix for that folder.
  local temp
  temp=$("$WINE_RUN" "$LAUNCHER_WINE_ROOT" cmd /c echo %TEMP% | tr -d '\r')
  [ -n "$temp" ] || { echo "no temporary folder in the Wine prefix" >&2; exit 1; }
  WORK_WIN="${temp%\\}\\Inst-$APP_TITLE"
  WORK_LINUX=$("$WINE_RUN" "$LAUNCHER_WINE_ROOT" winepath -u "$WORK_WIN" | tr -d '\r')
  WORK_LINUX=$(readlink -m "${WORK_LINUX%/}")
}

launcher_run() {
  rm -rf "$WORK_LINUX"
  local start end
  start=$(now_us)
  set +e
  VELMORA_WINEDEBUG=+debugstr "$WINE_RUN" "$LAUNCHER_WINE_ROOT" "$LAUNCHER" 2>"$LAUNCHER_WINE_ROOT/debug.txt"
  RUN_EXIT=$?
  set -e
  end=$(now_us)
  RUN_US=$((end - start))
  RUN_MS=$((RUN_US / 1000))
  RUN_END_MS=$((end / 1000))
  RUN_RETRIES=$(sed -n "s/.*OutputDebugStringA \"$APP_TITLE: \([0-9]*\) Wiederholungen.*/\1/p" \
                "$LAUNCHER_WINE_ROOT/debug.txt" | tail -1)
}

# The second stage writes receipt.txt under a temporary name and renames it,
# so a receipt that is there is whole.
wait_for_receipt() {
  local limit=$(( $(now_ms) + $1 * 1000 ))
  while [ ! -f "$WORK_LINUX/receipt.txt" ]; do
    if [ "$(now_ms)" -gt "$limit" ]; then
      return 1
    fi
    sleep 0.05
  done
  RECEIPT_MS=$(( $(now_ms) - RUN_END_MS ))
}

# 81329246 -> 81,329,246
group() { echo "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }

seconds() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
