#!/usr/bin/env bash
# scripts/run in a folder of its own: a first run, a new password, a later run under ZF_PORT and ZF_LISTEN.
# Arguments: the clone's root and the folder of the built server and zfcall.
set -euo pipefail
root=$1
bin=$2
. "$root/scripts/lib/pg.sh"
tmp=$(mktemp -d "${ZF_TEST_TMP:-/tmp}/zf-run.XXXXXX")
chmod 755 "$tmp"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  pg_stop "$tmp/var/pg"
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FALLA: $*" >&2; [ -f "$tmp/out" ] && sed 's/^/  | /' "$tmp/out" >&2; exit 1; }

# start LOG LAST ENV…: scripts/run until it prints the line LAST (at most 120 s)
start() {
  local out=$1 last=$2
  shift 2
  env ZF_RUN_DIR="$tmp/var" ZF_RUN_BIN="$bin" "$@" "$root/scripts/run" >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 1 1200); do
    grep -q "$last" "$out" && { sleep 0.3; return 0; }
    kill -0 "$pid" 2>/dev/null || { cp "$out" "$tmp/out"; fail "scripts/run terminó antes de escuchar"; }
    sleep 0.1
  done
  cp "$out" "$tmp/out"
  fail "scripts/run no escuchó en 120 s"
}
stop() {
  kill -TERM "$pid"
  wait "$pid" || fail "scripts/run terminó con error al detenerlo"
  pid=""
  [ -f "$tmp/var/pg/postmaster.pid" ] && fail "el clúster sigue en marcha"
  return 0
}
version() {  # version HOST PORT PASSWORD
  "$bin/zfcall" --host "$1" --port "$2" --user SUPERUSER --password "$3" TdmSAutenticacion.getServerVersion ZF
}
password_of() { sed -n 's/^ Contraseña del usuario SUPERUSER (se muestra solo esta vez): //p' "$1"; }
# quiet LOG MAXLINES: no PostgreSQL notices and a start of a few lines
quiet() {
  cp "$1" "$tmp/out"
  grep -q "NOTICE\|AVISO" "$1" && fail "avisos de PostgreSQL en la salida"
  [ "$(wc -l <"$1")" -le "$2" ] || fail "más de $2 renglones"
  grep -q "esquema aplicado" "$1" || fail "falta el renglón del esquema"
}

port1=$(free_port)
start "$tmp/first" "Si se pierde" ZF_PORT="$port1"
sleep 0.2
quiet "$tmp/first" 8
tail -n 4 "$tmp/first" | grep -q "Contraseña del usuario SUPERUSER" || fail "la contraseña no va al final"
grep -q "^zentrafil-server: escuchando en 127.0.0.1:$port1$" "$tmp/first" || fail "no se tomó ZF_PORT"
pass1=$(password_of "$tmp/first")
[ -n "$pass1" ] || fail "sin contraseña"
[ "$(version 127.0.0.1 "$port1" "$pass1")" = 1.38 ] || fail "la contraseña no abre sesión"
grep -q "^listen_address = 127.0.0.1$" "$tmp/var/zentrafil.conf" || fail "no escucha solo en 127.0.0.1 por omisión"
grep -q "^host = $tmp/var/pg/sock$" "$tmp/var/zentrafil.conf" || fail "el servidor no usa el socket del clúster"
grep -q "^port = $port1$" "$tmp/var/zentrafil.conf" && fail "ZF_PORT quedó en el archivo"

# The server's role: no superuser, no right to make roles or databases; it owns the schemas and no database.
db() { sed -n "/^\[ZENTRAFILPG\]/,/^\[/p" "$tmp/var/zentrafil.conf" | sed -n "s/^$1 *= *//p" | head -1; }
as_server() { pg_psql "$(db port)" "$(db user)" "$(db password)" "$(db database)" "$1"; }
[ "$(db user)" = zentrafil ] || fail "el servidor no usa el rol zentrafil"
[ "$(as_server "select rolsuper, rolcreaterole, rolcreatedb from pg_roles where rolname = current_user")" = "f|f|f" ] \
  || fail "el rol del servidor tiene derechos de administración"
[ "$(as_server "select string_agg(nspname, ',' order by nspname) from pg_namespace
                 where nspowner = current_user::regrole")" = "adjuntos,aplicaciones,catalogossat,inventarios,logs,orvantis,public,seguridad" ] \
  || fail "el rol del servidor no es dueño de los esquemas"
[ "$(as_server "select count(*) from pg_database where datdba = current_user::regrole")" = 0 ] \
  || fail "el rol del servidor es dueño de una base de datos"
# The administrative role's password: its owner's alone, never shown.
[ "$(stat -c %a "$tmp/var/pg-admin.pass")" = 600 ] || fail "la contraseña del rol administrativo no es solo de su dueño"
grep -qF "$(cat "$tmp/var/pg-admin.pass")" "$tmp/first" && fail "la contraseña del rol administrativo se mostró"

# A second run on the folder says the server is running, its pid and port, and leaves it running.
env ZF_RUN_DIR="$tmp/var" ZF_RUN_BIN="$bin" "$root/scripts/run" >"$tmp/again" 2>&1 && { cp "$tmp/again" "$tmp/out"; fail "una segunda ejecución arrancó"; }
cp "$tmp/again" "$tmp/out"
spid=$(pgrep -f "$bin/zentrafil-server --config $tmp/var/zentrafil.run.conf" | head -1)
grep -q "^Ya está en marcha un servidor de esta carpeta ($tmp/var): pid $spid, puerto $port1\.$" "$tmp/again" \
  || fail "la segunda ejecución no dice el pid ($spid) y el puerto del servidor"
grep -q "kill $spid" "$tmp/again" || fail "la segunda ejecución no dice cómo detenerlo"
[ "$(version 127.0.0.1 "$port1" "$pass1")" = 1.38 ] || fail "la segunda ejecución tocó el servidor en marcha"
stop

env ZF_RUN_DIR="$tmp/var" ZF_RUN_BIN="$bin" "$root/scripts/run" --new-password >"$tmp/new" 2>&1 \
  || { cp "$tmp/new" "$tmp/out"; fail "--new-password falló"; }
pass2=$(password_of "$tmp/new")
[ -n "$pass2" ] && [ "$pass2" != "$pass1" ] || { cp "$tmp/new" "$tmp/out"; fail "--new-password no dio otra contraseña"; }

port2=$(free_port)
start "$tmp/second" "escuchando en" ZF_PORT="$port2" ZF_LISTEN=127.0.0.2
quiet "$tmp/second" 4
grep -q "Contraseña" "$tmp/second" && fail "la contraseña se mostró otra vez"
grep -q "^zentrafil-server: escuchando en 127.0.0.2:$port2$" "$tmp/second" || fail "no se tomó ZF_PORT y ZF_LISTEN"
[ "$(version 127.0.0.2 "$port2" "$pass2")" = 1.38 ] || fail "la contraseña nueva no abre sesión"
version 127.0.0.2 "$port2" "$pass1" >/dev/null 2>&1 && fail "la contraseña anterior sigue valiendo"
(exec 3<>"/dev/tcp/127.0.0.1/$port2") 2>/dev/null && fail "escucha en 127.0.0.1 con ZF_LISTEN=127.0.0.2"
stop
echo "scripts/run: correcto"
