# shellcheck shell=bash
# Sourced by a stage: starts a throwaway PostgreSQL 15 cluster on a Unix socket in a
# temporary directory (no TCP at all) and exports ZORAREZO_TEST_POSTGRES; the stage calls
# ferma_postgres on its way out (an EXIT trap of its own is set until then). PostgreSQL
# refuses to run as root, so as root the cluster belongs to the postgres user the package
# created.
pg_bin=/usr/lib/postgresql/15/bin
pg_dir=$(mktemp -d)
pg_porta=$((50000 + RANDOM % 10000))
pg_come=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$pg_dir"
  pg_come=(runuser -u postgres --)
fi
ferma_postgres() {
  "${pg_come[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/dati" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$pg_dir"
}
trap ferma_postgres EXIT
"${pg_come[@]}" "$pg_bin/initdb" -D "$pg_dir/dati" -A trust -U zorarezo --no-sync >/dev/null
"${pg_come[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/dati" -l "$pg_dir/registro" -w -t 60 \
  -o "-k $pg_dir -c listen_addresses= -p $pg_porta -c fsync=off" start >/dev/null
export ZORAREZO_TEST_POSTGRES="postgresql:///postgres?host=$pg_dir&port=$pg_porta&user=zorarezo"
