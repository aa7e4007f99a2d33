#!/bin/sh
# Makes the sample feed's audio files from generated tones (the stories are
# kept as they are). Needs sox and twolame. Run it from any folder; it writes
# into feed/ beside itself. Each clip is 2 seconds of a tone, 32000 Hz mono,
# MPEG-1 layer II at 64 kbit/s (about 16 KB).
#
#   "X12AB Fire at mill.mp2"   440 Hz   the audio of vad0101.txt (NUMBER: X12AB)
#   "C77QZ Town hall.mp2"      523 Hz   the audio of vad0102.txt (a best guess:
#                                       its name lacks the story's slug)
#   ml0201.mp2                 659 Hz   the audio of ml0201.xml (MPEGFILE)
#   ml0203.mp2                 784 Hz   the audio of ml0203.xml (MPEGFILE)
# vad0104.txt refers to W9NOP, which has no clip on purpose.
set -eu
cd "$(dirname "$0")/feed"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

clip() { # frequency output
    sox -D -n -r 32000 -c 1 -b 16 -e signed-integer "$tmp/tone.wav" synth 2 sine "$1" gain -6.02 fade 0.05 2 0.05
    twolame --quiet -m m -b 64 "$tmp/tone.wav" "$2"
}

clip 440 "X12AB Fire at mill.mp2"
clip 523 "C77QZ Town hall.mp2"
clip 659 ml0201.mp2
clip 784 ml0203.mp2
