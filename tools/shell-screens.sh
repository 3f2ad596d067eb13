#!/usr/bin/env bash
# Screenshots of the PC shell under a virtual display: the window with its Tools
# menu open, the Welcome dialog and the Preferences dialog, into docs/screens/.
# Needs xvfb, xdotool and imagemagick; uses a fresh program directory and a fresh
# preferences store.
#   tools/shell-screens.sh [path/to/lumentalker]
set -euo pipefail
cd "$(dirname "$0")/.."
app="$(realpath "${1:-build/src/app/lumentalker}")"
out="$(pwd)/docs/screens"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cat > "$work/inner.sh" <<INNER
#!/usr/bin/env bash
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "\$XDG_RUNTIME_DIR" && chmod 700 "\$XDG_RUNTIME_DIR"
"$app" --home "$work/home" & pid=\$!
sleep 3
xdotool key Return; sleep 1                       # the e-mail notice, when shown
import -window root "$work/welcome.png"
xdotool key Return; sleep 1                       # close the Welcome dialog
win=\$(xdotool search --name "Spanish Bilingual" | head -1)
xdotool windowfocus --sync "\$win" 2>/dev/null || true   # no window manager gives focus
xdotool key --window "\$win" alt+t; sleep 1
import -window root "$work/menu.png"
xdotool key Escape; sleep 0.5; xdotool key Escape; sleep 0.5
xdotool key --window "\$win" alt+f; sleep 0.5; xdotool key p; sleep 1.5
import -window root "$work/prefs.png"
xdotool key Escape; sleep 0.5
kill -TERM \$pid; wait \$pid
INNER
chmod +x "$work/inner.sh"
xvfb-run -a -s "-screen 0 1280x1024x24" "$work/inner.sh"
# The window sits in the middle of the 1280 x 1024 screen.
convert "$work/menu.png" -crop 660x520+310+252 +repage "$out/window-tools-menu.png"
convert "$work/welcome.png" -crop 660x520+310+252 +repage "$out/welcome-dialog.png"
convert "$work/prefs.png" -crop 660x520+310+252 +repage "$out/preferences-dialog.png"
echo "screenshots in $out"
