#!/usr/bin/env bash
# The Windows launcher end to end, under Wine, against nginx on 127.0.0.1 over HTTPS with
# a certificate authority made for the run (given to the launcher as QUILL_CA_FILE). The
# stores are published by the Windows publishing tool, under Wine too. One scenario a run:
#
#   install-update  installs build 11, updates to build 12 through a patch, then finds
#                   everything up to date
#   self-update     a launcher bundle replaces itself with the newer published one, which
#                   finishes the run
#   resume          a download killed halfway (the whole Wine process, as a power cut
#                   would) resumes: the next run asks for less than the whole build
#   tampered        a launcher that trusts a key takes the signed manifest and refuses it
#                   once changed, installed or fresh, and changes nothing
#
#   e2e.sh SCENARIO [-- EMULATOR...]
# with LAUNCHER, SIGNED_LAUNCHER (built to trust SIGN_KEY), PUBLISH, NEXT_ZIP and
# NEXT_VERSION (a launcher one version newer, packed), NGINX_TEMPLATE in the environment.
# Prints one "ok:" line a check; the first failed check ends the run with status 1.
set -euo pipefail
scenario=$1
shift
[ "${1:-}" = -- ] && shift
run=("$@")

work=$(mktemp -d "${TMPDIR:-/tmp}/quill-wine-e2e-XXXXXX")
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
ok() { echo "ok: $*"; }
# check TEXT NEEDLE WHAT: TEXT holds NEEDLE.
check() {
  case "$1" in *"$2"*) ok "$3" ;; *) fail "$3: no \"$2\" in:"$'\n'"$1" ;; esac
}
refute() {
  case "$1" in *"$2"*) fail "$3: \"$2\" in:"$'\n'"$1" ;; *) ok "$3" ;; esac
}

# A test authority (EC P-256) and its certificate for 127.0.0.1, as PEM files.
make_authority() {
  local dir=$work/tls
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Quillmoor test authority" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" \
    "subjectAltName=DNS:localhost,IP:127.0.0.1" > "$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 1 \
    -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
  export QUILL_CA_FILE=$dir/ca.pem
}

# nginx over HTTPS and HTTP/2 serving the store folder, RATE bytes a second a connection
# (0: no limit), with the project's configuration; sets base.
start_nginx() {
  local store=$1 rate=${2:-0} prefix=$work/nginx port
  mkdir -p "$prefix"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  sed -e "s|@PREFIX@|$prefix|g" -e "s|@STORE@|$store|g" -e "s|@RATE@|$rate|g" \
    -e "s|listen 127.0.0.1:@PORT@;|listen 127.0.0.1:$port ssl http2;\n    ssl_certificate $work/tls/server.pem;\n    ssl_certificate_key $work/tls/server.key;|" \
    "$NGINX_TEMPLATE" > "$prefix/nginx.conf"
  nginx -p "$prefix" -c "$prefix/nginx.conf" 2> "$prefix/start.log" &
  nginx_pid=$!
  for _ in $(seq 200); do
    (exec 3<> "/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
  done
  (exec 3<> "/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "nginx did not start: $(cat "$prefix"/*.log)"
  # By name: Wine's Schannel matches no address in a certificate. localhost is 127.0.0.1.
  base=https://localhost:$port/
}
requests() { grep -c "\"GET $1 " "$work/nginx/access.log" || true; }

# A game build folder: a program, a large data file and two small ones.
make_game() {
  local app=$work/source/Quillmoor.app
  mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources"
  printf '#!/bin/sh\necho 11\n' > "$app/Contents/MacOS/Quillmoor"
  chmod 755 "$app/Contents/MacOS/Quillmoor"
  head -c "$1" /dev/urandom > "$app/Contents/Resources/data.pak"
  echo "alpha" > "$app/Contents/Resources/a.txt"
  echo "bravo" > "$app/Contents/Resources/b.txt"
}
publish() {
  "${run[@]}" "$PUBLISH" --game-version "0.3.$1" --build "$1" "${@:2}" "$work/source/Quillmoor.app" "$work/store" \
    > "$work/publish.log" 2>&1 || fail "publishing build $1: $(cat "$work/publish.log")"
}
# The launcher EXECUTABLE's terminal run on ROOT; sets output and status.
launch() {
  local executable=$1 root=$2
  status=0
  output=$(QUILL_UPDATE_URL=$base "${run[@]}" "$executable" --headless --no-launch --lang en --install-dir "$root" \
    2> "$work/errors.log") || status=$?
}
same_tree() {
  diff -r "$work/source/Quillmoor.app" "$1/game/Quillmoor.app" > /dev/null || fail "the installed game is not the build"
  ok "$2"
}
# What a folder holds, each file with its SHA-256.
snapshot() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }

install_update() {
  make_authority
  make_game 6000000
  publish 11 --no-packs
  start_nginx "$work/store"
  launch "$LAUNCHER" "$work/install"
  [ "$status" -eq 0 ] || fail "install: status $status: $output $(cat "$work/errors.log")"
  check "$output" "status [downloading]: Downloading the game…" "a fresh install downloads the game"
  check "$output" $'result: READY\nlaunch: skipped (--no-launch): ' "the install ends ready"
  refute "$output" $'\r' "the transcript's lines end in a line feed alone"
  same_tree "$work/install" "the installed game is build 11, byte for byte"

  # Build 12: ten bytes of the data file changed, a file gone, a file new.
  printf 'ten bytes!' | dd of="$work/source/Quillmoor.app/Contents/Resources/data.pak" bs=1 seek=3000000 conv=notrunc 2> /dev/null
  rm "$work/source/Quillmoor.app/Contents/Resources/b.txt"
  echo "charlie" > "$work/source/Quillmoor.app/Contents/Resources/c.txt"
  publish 12 --no-packs
  local patch whole
  patch=$(python3 -c 'import json, sys; m = json.load(open(sys.argv[1])); print(list(m["extension"]["patches"].values())[0][0][0])' "$work/store/manifest.json")
  whole=$(python3 -c 'import json, sys; m = json.load(open(sys.argv[1])); print([f["h"] for f in m["files"] if f["p"].endswith("data.pak")][0])' "$work/store/manifest.json")
  launch "$LAUNCHER" "$work/install"
  [ "$status" -eq 0 ] || fail "update: status $status: $output"
  check "$output" "status [downloading]: Downloading update 0.3.12 (build 12)…" "the update says which build it brings"
  check "$output" "1 patches of " "the changed data file comes as a patch"
  [ "$(requests "/files/$patch")" -eq 1 ] || fail "the patch was asked for $(requests "/files/$patch") times"
  [ "$(requests "/files/$whole")" -eq 0 ] || fail "the whole data file was fetched as well"
  ok "nginx served the patch once and never the whole new data file"
  check "$output" "· removed 1 files not in this build" "the file the build no longer has is removed"
  same_tree "$work/install" "the installed game is build 12, byte for byte"

  launch "$LAUNCHER" "$work/install"
  [ "$status" -eq 0 ] || fail "third run: status $status: $output"
  check "$output" "· check: 4 files up to date, 0 to fetch (re-hashed 0)" "a run after it finds everything up to date"
}

self_update() {
  make_authority
  make_game 300000
  publish 11 --launcher "$NEXT_ZIP" --launcher-version "$NEXT_VERSION"
  start_nginx "$work/store"
  local bundle=$work/apps/QuillmoorLauncher.app
  mkdir -p "$bundle/Contents/MacOS"
  cp "$LAUNCHER" "$bundle/Contents/MacOS/"
  local launcher=$bundle/Contents/MacOS/$(basename "$LAUNCHER") old new
  old=$("${run[@]}" "$launcher" --version | head -n1)
  launch "$launcher" "$work/install"
  [ "$status" -eq 0 ] || fail "self-update: status $status: $output $(cat "$work/errors.log")"
  check "$output" "status [selfUpdating]: Updating the launcher…" "the launcher says it updates itself"
  check "$output" "; starting it"$'\n'"status [checking]: Checking for updates…"$'\n'"· launcher v$NEXT_VERSION · update $base" \
    "the new launcher runs on with the same options"
  [ "$(grep -c '^result: READY' <<< "$output")" -eq 1 ] || fail "not one result line: $output"
  ok "one run's result, the new launcher's"
  same_tree "$work/install" "the new launcher installed the game"
  new=$("${run[@]}" "$launcher" --version | head -n1)
  [ "$old" != "$new" ] && [ "$new" = "quillmoor-launcher $NEXT_VERSION" ] || fail "the bundle holds $new (was $old)"
  ok "the bundle now holds launcher $NEXT_VERSION"
  launch "$launcher" "$work/install"
  [ "$status" -eq 0 ] || fail "run after the self-update: status $status: $output"
  refute "$output" "selfUpdating" "the new launcher sees nothing newer"
  [ "$(ls -A "$work/apps")" = "QuillmoorLauncher.app" ] || fail "beside the bundle: $(ls -A "$work/apps")"
  ok "nothing is left beside the bundle"
}

resume() {
  make_authority
  make_game 24000000
  publish 11 --no-compress --no-packs
  start_nginx "$work/store" 1000000
  (
    export QUILL_UPDATE_URL=$base
    exec "${run[@]}" "$LAUNCHER" --headless --no-launch --lang en --install-dir "$work/install" > "$work/first.log" 2>&1
  ) &
  # Killed once the work files' records name two chunks that arrived whole.
  local pid=$! chunks=0
  for _ in $(seq 1200); do
    chunks=$(cat "$work/install/staging/chunks/"*.ranges 2> /dev/null | grep -c . || true)
    [ "$chunks" -ge 2 ] && break
    sleep 0.05
  done
  kill -KILL "$pid"
  wait "$pid" 2> /dev/null || true
  [ "$chunks" -ge 2 ] || fail "no chunk arrived: $(cat "$work/first.log")"
  [ ! -e "$work/install/installed.json" ] || fail "a killed first install recorded a build"
  ok "killed once $chunks chunks had arrived, before any build was recorded"
  local arrived
  arrived=$(cat "$work/install/staging/chunks/"*.ranges | grep -o '[0-9a-f]\{64\}' | sort -u)
  launch "$LAUNCHER" "$work/install"
  [ "$status" -eq 0 ] || fail "resumed run: status $status: $output"
  check "$output" "status [downloading]: Downloading the game…" "the next run takes the install up again"
  local network
  network=$(sed -n 's/^· time .* · network bytes \([0-9]*\) .*/\1/p' <<< "$output")
  [ -n "$network" ] && [ "$network" -lt 23000000 ] || fail "the resumed run fetched $network bytes of 24000000: $output"
  ok "the resumed run fetched $network bytes, not the whole 24000000"
  for digest in $arrived; do
    [ "$(requests "/files/$digest")" -eq 1 ] || fail "chunk $digest, kept by the killed run, was asked for again"
  done
  ok "no chunk the killed run had kept was asked for again"
  same_tree "$work/install" "the resumed install is the build, byte for byte"
}

tampered() {
  make_authority
  make_game 300000
  publish 11 --sign-key "$SIGN_KEY"
  start_nginx "$work/store"
  launch "$SIGNED_LAUNCHER" "$work/install"
  [ "$status" -eq 0 ] || fail "signed install: status $status: $output $(cat "$work/errors.log")"
  check "$output" "result: READY" "a manifest signed by the trusted key installs"
  echo "delta" > "$work/source/Quillmoor.app/Contents/Resources/d.txt"
  publish 12 --sign-key "$SIGN_KEY"
  # The signature stays, the manifest changes: its version, as long as before.
  sed -i 's/"version":"0.3.12"/"version":"0.3.99"/' "$work/store/manifest.json"
  grep -q '"version":"0.3.99"' "$work/store/manifest.json" || fail "the manifest was not changed"
  local before
  before=$(snapshot "$work/install")
  : > "$work/nginx/access.log"
  launch "$SIGNED_LAUNCHER" "$work/install"
  check "$output" "manifest.json refused: not signed by a trusted key" "the changed manifest is refused"
  check "$output" "result: OFFLINE" "an installed game stays playable"
  [ "$(grep -c '"GET /files/' "$work/nginx/access.log" || true)" -eq 0 ] || fail "objects were fetched"
  [ "$(snapshot "$work/install")" = "$before" ] || fail "the install root changed"
  ok "nothing fetched, nothing under the root changed"
  launch "$SIGNED_LAUNCHER" "$work/fresh"
  [ "$status" -eq 1 ] || fail "a fresh install with the changed manifest: status $status"
  check "$output" "result: FAILED" "a fresh install refuses it too"
  [ ! -e "$work/fresh/game" ] && [ ! -e "$work/fresh/installed.json" ] || fail "the fresh root holds a game"
  ok "the fresh root holds no game"
}

case "$scenario" in
  install-update) install_update ;;
  self-update) self_update ;;
  resume) resume ;;
  tampered) tampered ;;
  *) fail "no scenario $scenario" ;;
esac
echo "all checks passed"
