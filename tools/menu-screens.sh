#!/bin/sh
# Screenshots of the toolbox and its menus in both screen widths, taken with
# the headless device on the 32-key page set (user area 3):
# tools/menu-screens.sh [BUILD_DIR [OUT_DIR]].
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
    "$bin" --headless --home "$work/h" --script "$work/s" > /dev/null 2>&1
    echo "$out/$1"
}

for w in 0 1; do
    sfx=""; [ "$w" = 1 ] && sfx="-wide"
    # The toolbox page (the Tools button), its access-method and settings-set menus.
    shot "menu-toolbox$sfx.png" 3 0 $w "key 208\nscreenshot $out/menu-toolbox$sfx.png\n"
    shot "menu-access$sfx.png" 3 0 $w "key 208\nkey 2\nscreenshot $out/menu-access$sfx.png\n"
    shot "menu-settings-set$sfx.png" 3 0 $w "key 208\nkey 5\nscreenshot $out/menu-settings-set$sfx.png\n"
    shot "menu-speech$sfx.png" 3 0 $w "key 208\nkey 0\nscreenshot $out/menu-speech$sfx.png\n"
    shot "menu-review$sfx.png" 3 0 $w "key 208\nkey 55\nscreenshot $out/menu-review$sfx.png\n"
    shot "review-screen$sfx.png" 3 0 $w "key 208\nkey 55\nselect Review up\nselect Review up\nselect Review up\nselect Review on Screen\nscreenshot $out/review-screen$sfx.png\npc Esc\n"
    # One switch in the access-method menu: its rows step every second, row 2
    # is lit from 2 s to 3 s.
    shot "scan_menu$sfx.png" 3 1 $w "key 208\nkey 2\nwait 2500\nscreenshot $out/scan_menu$sfx.png\n"
done
