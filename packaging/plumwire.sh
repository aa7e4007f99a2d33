#!/bin/sh
# Starts the installed program from its own folder (it loads its MP3 decoder
# library from there). The program keeps its settings, cache and logs in the
# folder PLUMWIRE_HOME names; a user who has not set it gets a folder of
# their own, as the program's folder is not writable once installed.
set -e
here=$(dirname "$(readlink -f "$0")")
if [ -z "${PLUMWIRE_HOME:-}" ]; then
  PLUMWIRE_HOME="${XDG_DATA_HOME:-${HOME:-/nonexistent}/.local/share}/plumwire"
  export PLUMWIRE_HOME
  mkdir -p "$PLUMWIRE_HOME" 2>/dev/null || true
fi
exec "$here/../lib/plumwire/plumwire" "$@"
