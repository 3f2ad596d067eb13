#!/bin/sh
# Screenshots of the scan highlight and the head pointer's dwell, on the
# 32-key page set (user area 3) in both screen widths, taken with the headless
# device: tools/scan-screens.sh [BUILD_DIR [OUT_DIR]].
set -e
build=${1:-build}
out=${2:-docs/screens}
bin="$build/src/app/lumentalker"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A program directory on user area N with SelTech and WideScreen set.
home() {  # dir area seltech wide
    cp -r "$build/home-seed" "$1"
    sed -i "s/^Area=.*/Area=$2\r/; s/^WideScreen=.*/WideScreen=$4\r/" "$1/VOC/LT.INI"
    grep -q '^WideScreen=' "$1/VOC/LT.INI" || printf 'WideScreen=%s\r\n' "$4" >> "$1/VOC/LT.INI"
    sed -i "s/^SelTech=.*/SelTech=$3\r/" "$1/VOC/SETTINGS.$2"
}

shot() {  # name area seltech wide script
    rm -rf "$work/h"
    home "$work/h" "$2" "$3" "$4"
    printf '%b' "$5" > "$work/s"
    "$bin" --headless --home "$work/h" --script "$work/s" > /dev/null
    echo "$out/$1"
}

for w in 0 1; do
    sfx=""; [ "$w" = 1 ] && sfx="_wide"
    # One switch: rows step every second; row 2 is lit from 2 s to 3 s.
    shot "scan_page$sfx.png" 3 1 $w "wait 2500\nscreenshot $out/scan_page$sfx.png\n"
    # Row 0 chosen, then its keys: the message window is lit from 2.6 s.
    shot "scan_message_window$sfx.png" 3 1 $w "wait 500\nswitch 1\nwait 2300\nscreenshot $out/scan_message_window$sfx.png\n"
    # The icon-sequence keyboard, two switches: row 2, key 2 (drink).
    shot "scan_icon_keyboard$sfx.png" 1 2 $w "switch 1\nswitch 1\nswitch 2\nswitch 1\nswitch 1\nscreenshot $out/scan_icon_keyboard$sfx.png\n"
    # Head pointing: half way through the dwell on "play".
    if [ "$w" = 1 ]; then x=337; else x=278; fi
    shot "dwell$sfx.png" 3 3 $w "point $x 235\nwait 550\nscreenshot $out/dwell$sfx.png\n"
done
