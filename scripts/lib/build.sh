# The build's jobs and its failures, for the run, test and bench scripts. Sourced, not run.

# Jobs for a build: one a core, but no more than the free memory holds (a compiler of this tree takes
# up to about 1 GB); ZF_BUILD_JOBS overrides.
build_jobs() {
  if [ -n "${ZF_BUILD_JOBS:-}" ]; then echo "$ZF_BUILD_JOBS"; return; fi
  local cores avail jobs
  cores=$(nproc)
  avail=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo 2>/dev/null || echo "$cores")
  jobs=$(( avail < cores ? avail : cores ))
  [ "$jobs" -ge 1 ] || jobs=1
  echo "$jobs"
}

# After a failed build whose output is in LOG: a compiler the system killed (most often for want of
# memory) is said, with how to go on; a rerun continues where the build stopped.
build_failed() {
  local log=$1 jobs=$2
  if grep -qE 'Killed signal terminated program|signal 9|fatal error: Killed' "$log"; then
    local fewer=$(( jobs > 1 ? jobs / 2 : 1 ))
    {
      echo
      echo "La compilación se detuvo: el sistema mató un compilador, casi siempre por falta de memoria"
      echo "($jobs trabajos a la vez; cada uno toma hasta 1 GB). Para seguir donde quedó, con menos trabajos:"
      echo "  ZF_BUILD_JOBS=$fewer $0"
    } >&2
  fi
}
