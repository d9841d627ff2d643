#!/usr/bin/env bash
# A throw-away HTTPS server for the tests: `openssl s_server` on 127.0.0.1 at a free port with a
# self-signed certificate made for this run, so that a client that validates certificates must
# refuse it. ctest runs "start" as a fixture before the tests that need it and "stop" after them.
#
#   tls_server.sh start FOLDER   writes FOLDER/port once the server listens
#   tls_server.sh stop FOLDER    stops the server and removes FOLDER/port
set -u
action=${1:?start or stop}
folder=${2:?folder}

stop_server() {
  if [ -f "$folder/pid" ]; then
    kill "$(cat "$folder/pid")" 2>/dev/null
    rm -f "$folder/pid"
  fi
  rm -f "$folder/port"
}

case $action in
  start)
    stop_server
    mkdir -p "$folder"
    rm -f "$folder"/*.pem "$folder/server.log"
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
        -addext subjectAltName=IP:127.0.0.1 \
        -keyout "$folder/key.pem" -out "$folder/cert.pem" >"$folder/req.log" 2>&1 || { cat "$folder/req.log"; exit 1; }
    # `timeout` ends the server by itself should the stop step never run (an interrupted ctest).
    timeout 900 openssl s_server -accept 127.0.0.1:0 -cert "$folder/cert.pem" -key "$folder/key.pem" -www \
        </dev/null >"$folder/server.log" 2>&1 &
    echo $! >"$folder/pid"
    for _ in $(seq 100); do
      port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9][0-9]*\).*$/\1/p' "$folder/server.log")
      if [ -n "$port" ]; then
        echo "$port" >"$folder/port.tmp" && mv "$folder/port.tmp" "$folder/port"
        exit 0
      fi
      sleep 0.1
    done
    cat "$folder/server.log"
    stop_server
    exit 1
    ;;
  stop)
    stop_server
    ;;
  *)
    echo "unknown action: $action" >&2
    exit 2
    ;;
esac
