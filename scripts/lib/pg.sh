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

# The cluster's administrative role (its bootstrap superuser), and the role the server connects as.
PG_ADMIN=${PG_ADMIN:-zentrafil_admin}
PG_ROLE=${PG_ROLE:-zentrafil}

# pg_init DATADIR ADMIN PASSWORD: a cluster whose superuser is ADMIN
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

# pg_server_role PORT ADMIN ADMINPASS ROLE ROLEPASS [createdb]: the server's login, no superuser; the
# role the equivalence look-up runs its query under is made here too, since the server may not make roles.
# The password goes through the environment, never a command line.
pg_server_role() {
  local extra=" nocreatedb"
  [ "${6:-}" = createdb ] && extra=" createdb"
  ZF_ROLE_PASSWORD=$5 PGPASSWORD=$3 psql -h 127.0.0.1 -p "$1" -U "$2" -d postgres -v ON_ERROR_STOP=1 -qAt \
    -v role="$4" >/dev/null <<SQL
\\getenv rolepass ZF_ROLE_PASSWORD
select not exists (select from pg_roles where rolname = :'role') as missing \\gset
\\if :missing
create role :"role" login;
\\endif
alter role :"role" login nosuperuser nocreaterole$extra password :'rolepass';
select not exists (select from pg_roles where rolname = 'zf_equivalencias') as missing \\gset
\\if :missing
create role zf_equivalencias nologin;
\\endif
select not exists (select from pg_auth_members
                    where roleid = 'zf_equivalencias'::regrole and member = :'role'::regrole) as missing \\gset
\\if :missing
grant zf_equivalencias to :"role";
\\endif
SQL
}

# pg_server_db PORT ADMIN ADMINPASS DB ROLE: the database, the admin's, with its public schema the role's
# and the right to create the other schemas in it: the role owns what the schema files create, nothing else.
pg_server_db() {
  if [ "$(pg_psql "$1" "$2" "$3" postgres "select count(*) from pg_database where datname = '$4'")" = 0 ]; then
    pg_psql "$1" "$2" "$3" postgres "create database \"$4\""
  fi
  pg_psql "$1" "$2" "$3" postgres "grant create on database \"$4\" to \"$5\""
  pg_psql "$1" "$2" "$3" "$4" "alter schema public owner to \"$5\""
}
