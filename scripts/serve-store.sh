# Sourced by the scripts that serve a published store to a launcher on this machine.
# serve_store STORE FOLDER starts nginx (scripts/nginx-store.conf.in) on a free loopback
# port, its configuration, logs and temporary files in FOLDER, and sets store_url (the
# update base) and store_pid (the caller stops it). It returns once nginx answers.
serve_store() {
  local store=$1 folder=$2 port=18080
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  mkdir -p "$folder"
  sed -e "s|@PREFIX@|$folder|g" -e "s|@STORE@|$store|g" -e "s|@PORT@|$port|g" -e "s|@RATE@|0|g" \
    "$(dirname "${BASH_SOURCE[0]}")/nginx-store.conf.in" > "$folder/nginx.conf"
  nginx -p "$folder" -c "$folder/nginx.conf" &
  store_pid=$!
  store_url="http://127.0.0.1:$port/"
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "${store_url}manifest.json" && return 0
    sleep 0.1
  done
  echo "nginx did not answer on $store_url" >&2
  return 1
}
