# Private PostgreSQL clusters for the run and test scripts. Sourced, not run.
PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}

# PostgreSQL refuses to run as root: as root the cluster belongs to the postgres system user.
pg_as() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

pg_own() {  # pg_own DIR: give a folder to the cluster's user
  if [ "$(id -u)" -eq 0 ]; then chown -R postgres:postgres "$1"; fi
}

# A port below the kernel's range for outgoing connections, which may hold a port nobody listens on.
free_port() {
  local p low
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  for p in $(shuf -i 20000-$((low > 21000 ? low - 1 : 32767)) -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return 0; fi
  done
  return 1
}

# pg_init DATADIR USER PASSWORD
pg_init() {
  local data=$1 user=$2 password=$3 pwfile
  mkdir -p "$data"
  pg_own "$data"
  chmod 700 "$data"
  pwfile=$(mktemp)
  printf '%s\n' "$password" >"$pwfile"
  pg_own "$pwfile"
  pg_as "$PG_BIN/initdb" -D "$data" -U "$user" --pwfile="$pwfile" --auth=scram-sha-256 \
    --encoding=UTF8 --locale=C.UTF-8 >/dev/null
  rm -f "$pwfile"
}

# pg_start DATADIR PORT [extra postgres options]
pg_start() {
  local data=$1 port=$2
  shift 2
  mkdir -p "$data/sock"
  pg_own "$data/sock"
  pg_as "$PG_BIN/pg_ctl" -D "$data" -w -t 60 -l "$data/server.log" \
    -o "-p $port -k $data/sock -c listen_addresses=127.0.0.1 $*" start >/dev/null
}

pg_stop() {
  local data=$1
  [ -f "$data/postmaster.pid" ] && pg_as "$PG_BIN/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1 || true
}

# pg_psql PORT USER PASSWORD DB SQL
pg_psql() {
  PGPASSWORD=$3 psql -h 127.0.0.1 -p "$1" -U "$2" -d "$4" -v ON_ERROR_STOP=1 -qAt -c "$5"
}
