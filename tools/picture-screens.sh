#!/usr/bin/env bash
# Screenshots of the user's pictures on the headless device, into
# docs/screens/: the import menu over a photo, a page key with an imported
# photo, the scene menu of a page and a page with a visual scene. The photos
# are drawn here with ImageMagick (`convert`); nothing is downloaded. Uses a
# fresh program directory.
#   tools/picture-screens.sh [path/to/lumentalker]
set -euo pipefail
cd "$(dirname "$0")/.."
app="$(realpath "${1:-build/src/app/lumentalker}")"
out="$(pwd)/docs/screens"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen
p="$work/photos"
mkdir -p "$p"
convert -size 600x450 gradient:'#9fd3ff'-'#e8f6ff' -fill '#f1c27d' -draw "circle 300,210 300,90" \
  -fill '#555' -draw "circle 255,190 255,178" -draw "circle 345,190 345,178" \
  -fill none -stroke '#8a3b12' -strokewidth 8 -draw "arc 240,220 360,290 20,160" -stroke none \
  -fill '#cfcfcf' -draw "ellipse 300,110 125,60 180,360" -fill '#7a4fa0' -draw "rectangle 170,330 430,450" "$p/granny.jpg"
convert -size 500x320 xc:'#dff3d0' -fill '#f7c600' -draw "roundrectangle 40,60 460,250 25,25" \
  -fill '#bfe6ff' -draw "rectangle 70,90 150,150" -draw "rectangle 170,90 250,150" -draw "rectangle 270,90 350,150" \
  -fill '#222' -draw "circle 120,255 120,220" -draw "circle 380,255 380,220" "$p/schoolbus.png"
convert -size 1600x1200 gradient:'#5fb4ff'-'#d9f0ff' \
  \( -size 1600x300 gradient:'#1f78c8'-'#56b3e6' \) -geometry +0+550 -composite \
  \( -size 1600x350 gradient:'#f3dfa2'-'#e0b960' \) -geometry +0+850 -composite \
  -fill '#ffe14d' -draw "circle 1300,220 1300,120" -fill '#2e8b3a' -draw "ellipse 250,860 120,60 180,360" "$p/beach.jpg"

# User area 2 (pages of 15); the photos imported as icons, one on the first
# key of the home page through the key setup (F12, then the key).
cat > "$work/icons.txt" <<SCRIPT
pc UserAreas
select Switch to User Area
select User Area 2: Beginner 15
pc Esc
file $p/granny.jpg|$p/schoolbus.png
pc ImportPictures
screenshot $out/picture-import-menu.png
select Accept
select Accept
pc Enter
pc F12
touch 63 157
select Icon
select Spell Icon to Find
text granny
pc Enter
select OK
pc n
screenshot $out/picture-key.png
quit
SCRIPT
"$app" --headless --home "$work/home" --script "$work/icons.txt" >/dev/null 2>&1

# The home page's scene: Tools, Edit Page, Home, Visual Scene, a new scene
# from the beach photo over the two lower rows (transparency 30 %).
cat > "$work/scene.txt" <<SCRIPT
key 208
touch 200 230
select Home
select Visual Scene
file $p/beach.jpg
select Change Visual Scene
select OK
pc Enter
select Top Left Location
touch 63 284
screenshot $out/picture-scene-menu.png
select OK
select OK
touch 600 430
screenshot $out/picture-scene.png
quit
SCRIPT
"$app" --headless --home "$work/home" --script "$work/scene.txt" >/dev/null 2>&1
ls -l "$out"/picture-*.png
