# Shared by the benchmark scripts that download from nginx on loopback; source it after `set -euo pipefail`.
#
#   bench_work NAME                   WORK := a new folder NAME.XXXXXX under WORK_ROOT (default /tmp) with
#                                     www/, out/ and tmp/; nginx is stopped and WORK removed at exit
#   nginx_start HTTP_LINES SERVER_LINES
#                                     serves WORK/www on a free loopback port (BASE := its http URL); the
#                                     two texts are added inside the http and server blocks
# Installs Debian's nginx when it is missing.

bench_work() {
    WORK=$(mktemp -d "${WORK_ROOT:-/tmp}/$1.XXXXXX")
    chmod 755 "$WORK"
    mkdir -p "$WORK/www" "$WORK/out" "$WORK/tmp"
    trap bench_cleanup EXIT
}

bench_cleanup() {
    if [ -f "$WORK/nginx.pid" ]; then
        kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
        sleep 0.5
    fi
    rm -rf "$WORK"
}

nginx_start() {
    command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || apt-get install -y --no-install-recommends nginx >/dev/null
    local nginx port
    nginx=$(command -v nginx || echo /usr/sbin/nginx)
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$WORK/nginx.conf" <<CONF
user root;
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/error.log warn;
events { worker_connections 256; }
http {
    client_body_temp_path $WORK/tmp;
    proxy_temp_path $WORK/tmp;
    fastcgi_temp_path $WORK/tmp;
    uwsgi_temp_path $WORK/tmp;
    scgi_temp_path $WORK/tmp;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 30;
$1
    server {
        listen 127.0.0.1:$port;
        root $WORK/www;
$2
    }
}
CONF
    "$nginx" -c "$WORK/nginx.conf" -p "$WORK"
    BASE="http://127.0.0.1:$port"
    sleep 0.3
}
