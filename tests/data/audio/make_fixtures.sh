#!/bin/sh
# Makes the audio fixtures in this folder from generated sine tones.
# Needs sox (with libsox-fmt-all), twolame, lame and ffmpeg. Run it from any
# folder; it writes next to itself. Every file is a second or two long.
#
#   tone440_44k_mono.mp2      440 Hz, 44100 Hz mono,   MPEG-1 layer II
#   tone1000_48k_stereo.mp2   1000 Hz, 48000 Hz stereo, MPEG-1 layer II
#   tone1000_44k_stereo.mp3   1000 Hz, 44100 Hz stereo, layer III, no tag
#   tone440_48k_mono_id3.mp3  440 Hz, 48000 Hz mono, layer III, ID3v2 tag first
#   tone1000_24k_stereo.mp2   1000 Hz, 24000 Hz stereo, MPEG-2 layer II
#   tone440_8k_mono.mp3       440 Hz, 8000 Hz mono, MPEG-2.5 layer III (32 kbit/s:
#                             a frame must be large enough to hold the Info tag)
#   tone1000_44k_stereo.wav   1000 Hz, 44100 Hz stereo 16-bit PCM, LIST chunk
#                             between "fmt " and "data"
#   tone440_11k_mono_u8.wav   440 Hz, 11025 Hz mono 8-bit PCM
#   tone440_8k_{ima,ms}adpcm.wav, tone440_8k_{alaw,ulaw,gsm}.wav
#                             440 Hz, 8000 Hz mono, compressed wave formats
#   tone1000_44k_stereo_{mp2,mp3}.wav
#                             1000 Hz, 44100 Hz stereo, MPEG audio in a wave file
#   music_44k_stereo.mp2      4 s of three tones and pink noise (music-like),
#                             44100 Hz stereo, MPEG-1 layer II at 128 kbit/s; sox
#                             runs repeatable (-R), so the file is the same each time
# Tones are at half full scale (-6 dBFS).
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

tone() { # rate channels frequency seconds output
    sox -D -n -r "$1" -c "$2" -b 16 -e signed-integer "$5" synth "$4" sine "$3" gain -6.02
}

tone 44100 1 440 1 "$tmp/t440_44k_1.wav"
tone 48000 2 1000 1 "$tmp/t1000_48k_2.wav"
tone 44100 2 1000 1 "$tmp/t1000_44k_2.wav"
tone 48000 1 440 1 "$tmp/t440_48k_1.wav"
tone 8000 1 440 1 "$tmp/t440_8k_1.wav"
tone 24000 2 1000 1 "$tmp/t1000_24k_2.wav"

twolame --quiet -m m -b 96 "$tmp/t440_44k_1.wav" tone440_44k_mono.mp2
twolame --quiet -m s -b 192 "$tmp/t1000_48k_2.wav" tone1000_48k_stereo.mp2
twolame --quiet -m s -b 96 "$tmp/t1000_24k_2.wav" tone1000_24k_stereo.mp2
lame --quiet --noreplaygain -b 32 -m m "$tmp/t440_8k_1.wav" tone440_8k_mono.mp3
lame --quiet --noreplaygain -b 128 "$tmp/t1000_44k_2.wav" tone1000_44k_stereo.mp3
# The Info frame lame writes first carries the delay and padding that the
# decoder trims; --id3v2-only writes one tag at the start.
lame --quiet --noreplaygain -b 64 -m m --id3v2-only --pad-id3v2 \
     --tt "Fixture tone" --ta "Plumwire" "$tmp/t440_48k_1.wav" tone440_48k_mono_id3.mp3

sox -R -D -n -r 44100 -c 2 -b 16 -e signed-integer -t raw - synth 4 sine 220 sine 440 \
    sine 1250 pinknoise remix 1,3v0.3,4v0.2 2,3v0.3,4v0.2 gain -8 2>/dev/null |
    twolame --quiet -r -s 44100 -N 2 -b 128 - music_44k_stereo.mp2

ffmpeg -nostdin -loglevel error -y -i "$tmp/t1000_44k_2.wav" -c:a pcm_s16le -bitexact \
       -metadata comment="Plumwire fixture" tone1000_44k_stereo.wav
sox -D -n -r 11025 -c 1 -b 8 -e unsigned-integer tone440_11k_mono_u8.wav synth 1 sine 440 gain -6.02

sox -D "$tmp/t440_8k_1.wav" -e ima-adpcm tone440_8k_imaadpcm.wav
sox -D "$tmp/t440_8k_1.wav" -e ms-adpcm tone440_8k_msadpcm.wav
sox -D "$tmp/t440_8k_1.wav" -e a-law tone440_8k_alaw.wav
sox -D "$tmp/t440_8k_1.wav" -e u-law tone440_8k_ulaw.wav
sox -D "$tmp/t440_8k_1.wav" -e gsm-full-rate tone440_8k_gsm.wav

ffmpeg -nostdin -loglevel error -y -i "$tmp/t1000_44k_2.wav" -c:a mp2 -b:a 192k \
       -f wav tone1000_44k_stereo_mp2.wav
ffmpeg -nostdin -loglevel error -y -i "$tmp/t1000_44k_2.wav" -c:a libmp3lame -b:a 128k \
       -f wav tone1000_44k_stereo_mp3.wav
