# Sourced by the build scripts: zp_jobs MIB [CAP] prints how many compile
# jobs fit in the memory available, at MIB mebibytes a job (a heavy test file
# takes about 650 MB to compile, two to three times that instrumented),
# between 1 and CAP (the processors by default).
zp_jobs() {
  local per=$1 cap=${2:-$(nproc)} avail jobs
  avail=$(awk '/MemAvailable/ {print int($2 / 1024)}' /proc/meminfo)
  jobs=$(( avail / per ))
  (( jobs < 1 )) && jobs=1
  (( jobs > cap )) && jobs=$cap
  echo "$jobs"
}
