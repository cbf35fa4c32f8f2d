# shellcheck shell=bash
# CI's steps, sourced by .ci/run. `step NAME` starts a step, the one before it ending
# there; `start_beside JOB COMMAND...` runs a job in the background beside the steps,
# its output kept in build/JOB.log, and `finish_beside JOB` collects it in the step then
# running: its output, its result, its own seconds and the seconds CI waited for it.
# `steps_passed` says that all passed. At the exit, passed or failed, each step's seconds
# (wall time), the total and the jobs beside the steps are printed, then CI's verdict:
# CI's time is read from its own output.

step_names=()
step_seconds=()
step_started=
steps_started=$SECONDS
steps_done=false
beside_jobs=()
declare -A beside_pid=() beside_from=() beside_to=() beside_waited=()

# The running step's seconds, kept once it ends.
step_end() {
  [[ -z $step_started ]] || step_seconds+=($((SECONDS - step_started)))
  step_started=
}

step() {
  step_end
  step_names+=("$1")
  step_started=$SECONDS
  echo
  echo "=== ${#step_names[@]}. $1 ($(date -u +%T))"
}

start_beside() {
  local job=$1
  shift
  beside_jobs+=("$job")
  beside_from[$job]=${#step_names[@]}
  # Its seconds written whole once it has ended, never those of an earlier CI.
  rm -f "build/$job.seconds"
  # CI's end sends TERM to this subshell, which sends it on to the job and waits for it.
  (
    started=$SECONDS status=0
    "$@" &
    trap 'kill "$!" 2>/dev/null' TERM
    wait "$!" || status=$?
    if kill -0 "$!" 2>/dev/null; then wait "$!" || status=$?; fi
    echo $((SECONDS - started)) >"build/$job.seconds.new"
    mv "build/$job.seconds.new" "build/$job.seconds"
    exit "$status"
  ) >"build/$job.log" 2>&1 &
  beside_pid[$job]=$!
}

finish_beside() {
  local job=$1 status=0 waiting=$SECONDS
  wait "${beside_pid[$job]}" || status=$?
  beside_waited[$job]=$((SECONDS - waiting))
  beside_to[$job]=${#step_names[@]}
  cat "build/$job.log"
  if ((status)); then
    echo "=== $job failed (exit $status)" >&2
    return 1
  fi
  echo "=== $job passed in $(<"build/$job.seconds") s (CI waited ${beside_waited[$job]} s for it)"
}

steps_passed() {
  steps_done=true
}

steps_table() {
  local i job seconds
  step_end
  echo
  echo "=== CI's time here, in seconds of wall time"
  printf '%5s %7s  %s\n' step seconds what
  for i in "${!step_names[@]}"; do
    printf '%5d %7d  %s\n' $((i + 1)) "${step_seconds[i]}" "${step_names[i]}"
  done
  printf '%5s %7d\n' total $((SECONDS - steps_started))
  ((${#beside_jobs[@]})) || return 0
  echo "the jobs beside the steps: the step that started each and the one that collected it,"
  echo "whose seconds include the wait ('-': not collected)"
  printf '%-14s %4s %4s %7s %7s\n' job from to seconds waited
  for job in "${beside_jobs[@]}"; do
    seconds=$(cat "build/$job.seconds" 2>/dev/null) || seconds=-
    printf '%-14s %4s %4s %7s %7s\n' "$job" "${beside_from[$job]}" "${beside_to[$job]--}" \
      "$seconds" "${beside_waited[$job]--}"
  done
}

# At the exit: the table, then whether CI passed or at which step it failed, and no job
# left running.
steps_exit() {
  local status=$1
  steps_table
  if $steps_done; then
    echo
    echo "CI passed: all ${#step_names[@]} steps"
  else
    local at="before the first"
    ((${#step_names[@]} == 0)) || at="${#step_names[@]}. ${step_names[-1]}"
    echo "CI FAILED at step: $at (exit $status)" >&2
  fi
  # shellcheck disable=SC2046 # one job id a word
  kill $(jobs -p) 2>/dev/null || true
}
trap 'steps_exit $?' EXIT
