#!/usr/bin/env bash
# Screenshots of the vocabulary view under a virtual display, into
# docs/screens/report-*.png: the Core Key Assignments report, the Icon
# Rationale dialog (a double click on a key picture), the find dialog, a
# Write with Icons page and its Choices list (user area 1); a page report and
# the Print Board Book dialog (user area 3, "Talker 32"); and the first page
# of the printed board book of user area 3 as PNG. Needs xvfb, openbox,
# xdotool, imagemagick and poppler-utils; uses a fresh program directory and
# preferences store.
#   tools/report-screens.sh [path/to/lumentalker]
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
openbox >/dev/null 2>&1 & wm=\$!
sleep 1
start() {
  "$app" --home "$work/home" >/dev/null 2>&1 & pid=\$!
  sleep 4
  xdotool key Return; sleep 1; xdotool key Return; sleep 1   # the notices and the Welcome dialog
  win=\$(xdotool search --name "Spanish Bilingual" | head -1)
  xdotool windowactivate --sync "\$win" 2>/dev/null || true
}
shot() { import -window root "$work/\$1.png"; }
start
xdotool key --window "\$win" alt+v; sleep 1; xdotool key k; sleep 3
shot core
# A double click on the first key picture: its Icon Rationale.
xdotool mousemove --window "\$win" 58 112 click --repeat 2 --delay 80 1; sleep 2
xdotool type --delay 60 "The person talking: I, me, my."; sleep 1
shot rationale
xdotool key Return; sleep 3
# Find in the report.
xdotool key ctrl+f; sleep 2
xdotool type --delay 80 "Icon Name:you"; xdotool key Return; sleep 2
shot find
xdotool key Escape; sleep 1
# Write with Icons, then Tab after the start of a word: the Choices.
xdotool key F11; sleep 2; xdotool key Return; sleep 2   # the set-up dialog: OK
xdotool type --delay 150 "I want drink. hello "; sleep 2
shot wwi
xdotool type --delay 150 "goo"; xdotool key Tab; sleep 2
shot choices
xdotool key Escape; sleep 1
kill -TERM \$pid; wait \$pid
# User area 3 for the page report and the board book.
sed -i 's/^Area=.*/Area=3/' "$work/home/VOC/LT.INI"
start
xdotool key --window "\$win" alt+v; sleep 1; xdotool key p; sleep 2
xdotool key Home Return; sleep 3
shot page
xdotool key --window "\$win" alt+f; sleep 1; xdotool key b; sleep 2
shot book
xdotool key Escape; sleep 1
kill -TERM \$pid; wait \$pid
kill \$wm
INNER
chmod +x "$work/inner.sh"
xvfb-run -a -s "-screen 0 1280x1024x24" "$work/inner.sh"
crop() { convert "$work/$1.png" -crop 660x520+310+252 +repage "$out/$2.png"; }
wide() { convert "$work/$1.png" -crop 860x640+210+192 +repage "$out/$2.png"; }
crop core report-core-keys
wide rationale report-rationale
wide find report-find
crop wwi report-write-with-icons
wide choices report-choices
crop page report-page
wide book report-print-board-book
"$app" --home "$work/home" --report book --area 3 --out "$work/book.pdf"
pdftoppm -r 60 -png -f 1 -l 1 "$work/book.pdf" "$work/book"
cp "$work"/book-*1.png "$out/report-board-book-32.png"
echo "screenshots in $out"
