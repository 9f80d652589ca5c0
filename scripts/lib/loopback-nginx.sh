# Sourced by the scripts: starts and stops an nginx of their own on 127.0.0.1.
#   loopback_nginx_start DIR    serves DIR/www on a free port; sets LOOPBACK_URL
#   loopback_nginx_stop DIR
loopback_nginx_start() {
    local dir=$1 port user_line="" _
    mkdir -p "$dir/www" "$dir/logs"
    if [ "$(id -u)" -eq 0 ]; then user_line="user root;"; fi
    for _ in 1 2 3 4 5; do
        port=$(( 20000 + RANDOM % 30000 ))
        cat >"$dir/nginx.conf" <<CONF
$user_line
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 256; }
http {
    access_log off;
    keepalive_requests 1000;
    client_body_temp_path $dir/logs;
    proxy_temp_path $dir/logs;
    fastcgi_temp_path $dir/logs;
    uwsgi_temp_path $dir/logs;
    scgi_temp_path $dir/logs;
    server {
        listen 127.0.0.1:$port;
        root $dir/www;
        location = /moved { return 302 /hello.txt; }
        location = /slow { limit_rate 1k; alias $dir/www/slow.bin; }
    }
}
CONF
        if /usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" 2>"$dir/logs/start.log"; then
            for _ in $(seq 200); do
                if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
                    LOOPBACK_URL="http://127.0.0.1:$port"
                    return 0
                fi
                sleep 0.05
            done
        fi
    done
    echo "could not start nginx on loopback:" >&2
    cat "$dir/logs/start.log" "$dir/logs/error.log" >&2 2>/dev/null || true
    return 1
}

loopback_nginx_stop() {
    local dir=$1
    if [ -f "$dir/nginx.pid" ]; then
        kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true
    fi
}
