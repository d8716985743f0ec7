#!/usr/bin/env bash
# Sourced by the benchmark scripts that put nginx on loopback beside our programs: the one
# place that writes its configuration, starts it and stops it.
#
# nginx gets 2 workers, a self-signed EC P-256 certificate, TLS 1.3 only, the client's
# information and ping answers, a body of zeros at the download path and an upload path
# whose body it reads and throws away.

# Starts nginx on two free loopback ports and waits until it answers. Sets nginx_pid,
# nginx_http, nginx_https, and nginx_cert and nginx_key (the certificate it serves, for a
# server that should serve the same). Its files live in a directory of their own that
# ferma_nginx removes; on failure prints nginx's log to standard error and returns 1.
avvia_nginx() {
  # The download body is a sparse file of 1 TiB on tmpfs: a body no run reaches the end
  # of, as the client's download never ends and curl's must not, read from the zero page
  # without taking memory.
  nginx_dir=$(mktemp -d -p /dev/shm)
  # nginx's workers drop root and must still read the file they serve.
  chmod 755 "$nginx_dir"
  nginx_cert=$nginx_dir/cert.pem
  nginx_key=$nginx_dir/key.pem
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$nginx_key" -out "$nginx_cert" 2>/dev/null
  truncate -s 1T "$nginx_dir/zeri"
  chmod 644 "$nginx_dir/zeri"

  read -r nginx_http nginx_https < <(python3 - <<'PY'
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))
PY
  )

  mkdir -p "$nginx_dir/temp"
  cat >"$nginx_dir/nginx.conf" <<EOF
worker_processes 2;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $nginx_dir/temp/corpo;
  proxy_temp_path $nginx_dir/temp/proxy;
  fastcgi_temp_path $nginx_dir/temp/fastcgi;
  uwsgi_temp_path $nginx_dir/temp/uwsgi;
  scgi_temp_path $nginx_dir/temp/scgi;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 100000;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_http;
    listen 127.0.0.1:$nginx_https ssl;
    ssl_certificate $nginx_cert;
    ssl_certificate_key $nginx_key;
    ssl_protocols TLSv1.3;
    client_max_body_size 0;
    location = /retemetro/info {
      default_type application/json;
      return 200 '{"nodo":"nginx","tuo_ip":"\$remote_addr","porta_grezza":0}\n';
    }
    location = /retemetro/ping { default_type text/plain; return 200 "pong\n"; }
    # The client's download (?bytes=0, endless) and curl's get the same long body.
    location = /retemetro/down { alias $nginx_dir/zeri; }
    # nginx reads and discards the body of a request it answers with return.
    location = /retemetro/up { default_type application/json; return 200 '{"byte":0}\n'; }
  }
}
EOF
  nginx -c "$nginx_dir/nginx.conf" -p "$nginx_dir" -g 'daemon off;' 2>>"$nginx_dir/error.log" &
  nginx_pid=$!
  local _
  for _ in $(seq 50); do
    curl -sf -o /dev/null "http://127.0.0.1:$nginx_http/retemetro/ping" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$nginx_dir/error.log" >&2
  echo "nginx did not start" >&2
  return 1
}

# Stops the nginx of avvia_nginx, if any, and removes its files.
ferma_nginx() {
  if [ -n "${nginx_pid:-}" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  [ -n "${nginx_dir:-}" ] && rm -rf "$nginx_dir"
  nginx_pid='' nginx_dir=''
}
