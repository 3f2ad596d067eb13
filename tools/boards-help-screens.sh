#!/usr/bin/env bash
# Screenshots of open boards and of the help in the real window, under a
# virtual display with a window manager, into docs/screens/:
#   obf-*.png          the icon-sequence keyboard of user area 1 exported as a
#                      package, imported through File -> Import Boards... into
#                      the empty user area 4, and its pages used
#   help-window-*.png  F1, the manual's contents, a search, F1 inside the
#                      manual and inside the search scope, and the help key on
#                      a tool
# Needs xvfb, openbox, xdotool and imagemagick; uses a fresh program directory
# and a fresh preferences store. Clicks are device-screen pixels: the window
# sits in the middle of the 1280 x 1024 screen.
#   tools/boards-help-screens.sh [path/to/lumentalker]
set -euo pipefail
cd "$(dirname "$0")/.."
app="$(realpath "${1:-build/src/app/lumentalker}")"
out="$(pwd)/docs/screens"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
# The package, and user area 4 as the current area.
QT_QPA_PLATFORM=offscreen "$app" --home "$work/home" --export-obf "$work/keyboard.obz" --area 1
printf 'pc UserAreas\nselect Switch to User Area\nselect User Area 4: Area 4\nquit\n' |
    QT_QPA_PLATFORM=offscreen "$app" --headless --home "$work/home" > /dev/null 2>&1
cat > "$work/inner.sh" <<INNER
#!/usr/bin/env bash
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "\$XDG_RUNTIME_DIR" && chmod 700 "\$XDG_RUNTIME_DIR"
openbox 2>/dev/null & wm=\$!
sleep 1
"$app" --home "$work/home" & pid=\$!
sleep 4
xdotool key Return; sleep 1                       # the e-mail notice
xdotool key Return; sleep 1                       # the Welcome dialog
win=\$(xdotool search --name "Spanish Bilingual" | head -1)
xdotool windowactivate --sync "\$win"; sleep 0.5
tap() { xdotool mousemove \$((320 + \$1)) \$((282 + \$2)) click 1; sleep \${3:-1}; }
shot() { import -window root "$work/\$1.png"; }
# File -> Import Boards..., the file, the summary; the pages.
xdotool key alt+f; sleep 0.5; xdotool key Down Down; sleep 0.5; shot obf-1-import-menu
xdotool key Return; sleep 2
xdotool type --delay 20 "$work/keyboard.obz"; xdotool key Return; sleep 4
shot obf-2-import-summary
xdotool key Return; sleep 1.5; shot obf-3-core-page
tap 120 238 1.5                                   # eat: to the Food page
tap 40 143 1.5; shot obf-4-food-page              # apple
# The help.
xdotool key F1; sleep 1; shot help-window-1-f1-help-menu
tap 107 219 2                                     # On-Line Manual
tap 35 437 1.5; shot help-window-2-manual-contents
tap 35 437 1.5                                    # Return to Manual
xdotool key F1; sleep 1; shot help-window-3-f1-in-the-manual
xdotool key Escape; sleep 1
tap 245 437 1.5                                   # Find
xdotool type --delay 30 "usage log"; sleep 0.5; shot help-window-4-find-text
xdotool key Return; sleep 1.5; shot help-window-5-search-scope
xdotool key F1; sleep 1; shot help-window-6-f1-in-the-search-scope
xdotool key Escape; sleep 1
tap 220 146 2; shot help-window-7-found           # All Text
xdotool key Escape; sleep 1                       # the manual closes
xdotool key F9; sleep 1.5                         # the toolbox
tap 40 430 1.5; shot help-window-8-help-key       # its Help key asks for a key
tap 440 143 1.5; shot help-window-9-help-on-speak # the Speak tool
xdotool key Escape; sleep 1
kill -TERM \$pid; wait \$pid || true
kill \$wm || true
INNER
chmod +x "$work/inner.sh"
xvfb-run -a -s "-screen 0 1280x1024x24" "$work/inner.sh"
for f in "$work"/obf-*.png "$work"/help-window-*.png; do
    convert "$f" -crop 644x546+318+241 +repage "$out/$(basename "$f")"
done
echo "screenshots in $out"
