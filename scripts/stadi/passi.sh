# shellcheck shell=bash
# A stage's steps: each one timed, a failing one named, and the stage's status kept for its
# end (`exit $esito`), so that one failure does not hide what the later steps would find.
# Sourced with the name the stage's messages carry: `source scripts/stadi/passi.sh lint`.
passi_stadio=$1
# shellcheck disable=SC2034  # the stage that sources this reads it
esito=0

# shellcheck disable=SC2034  # as esito above
passo() {
  local nome=$1 inizio=$SECONDS
  shift
  if ! "$@"; then
    echo "$passi_stadio: $nome failed" >&2
    esito=1
  fi
  echo "$passi_stadio: $nome took $((SECONDS - inizio)) s" >&2
}
