#!/usr/bin/env bash
# Two screen recordings made under Xvfb as raw BGRA frames at 25 fps, for the GIF size
# benchmark: a terminal scrolling `ls -lR` (xterm, 1280 x 720, 150 frames) and a window
# dragged over a wallpaper of plasma-workspace-wallpapers (800 x 600, 125 frames).
#   screen_recordings.sh FOLDER    writes FOLDER/term-1280x720-150.bgra, FOLDER/drag-800x600-125.bgra
set -euo pipefail
folder=$1
wallpaper=/usr/share/wallpapers/Autumn/contents/images/800x600.jpg
pids=()
stop() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; pids=(); }
trap stop EXIT

# A server of its own on the first free display it finds.
start_server() {
  local size=$1 fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  pids+=($!)
  read -r display <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$display"
}

grab() {  # size frames out
  ffmpeg -v error -y -f x11grab -draw_mouse 0 -video_size "$1" -framerate 25 -i "$DISPLAY" -frames:v "$2" \
    -f rawvideo -pix_fmt bgra "$3"
}

start_server 1280x720
xterm -geometry 213x55+0+0 -e sh -c 'ls -lR /usr/share/doc | while IFS= read -r l; do printf "%s\n" "$l"; sleep 0.004; done' \
  2>/dev/null &
pids+=($!)
sleep 1
grab 1280x720 150 "$folder/term-1280x720-150.bgra"
stop

start_server 800x600
SDL_AUDIODRIVER=dummy ffplay -v error -noborder -left 0 -top 0 -x 800 -y 600 -loop 0 "$wallpaper" >/dev/null 2>&1 &
pids+=($!)
sleep 1
xterm -geometry 60x15+50+50 -title kestrix-drag -e sh -c 'ls -l /usr/share; sleep 60' 2>/dev/null &
pids+=($!)
sleep 1
window=$(xdotool search --sync --name kestrix-drag | head -1)
( for i in $(seq 0 119); do xdotool windowmove "$window" $((50 + i * 3)) $((50 + i * 2)); sleep 0.04; done ) &
pids+=($!)
grab 800x600 125 "$folder/drag-800x600-125.bgra"
stop
