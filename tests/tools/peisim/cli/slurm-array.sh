#!/bin/bash
# A real job scheduler: a Slurm cluster of one node on this machine (munged with a key of
# its own, slurmctld and slurmd as root on localhost, from a slurm.conf made here) runs
# explore as an array job of four tasks with the batch script of docs/scale-out.md, and
# peisim merge of their results gives what one run on this machine gives: the same class
# table and the same --json, byte for byte.
#
# Skips (exit 77) with the reason when Slurm or munge is missing or the daemons cannot
# start; under CI (CI set) that is a failure instead, since CI installs both. The daemons
# are stopped and the directory removed however the test ends; killed outright, it leaves
# daemons that end by themselves within two minutes.
#
# Usage: slurm-array.sh PEISIM SOURCE_DIR
set -euo pipefail
peisim=$(realpath "$1")
source_dir=$(realpath "$2")

skip() {
  if [ -n "${CI:-}" ]; then
    echo "slurm-array: $1; CI must run this test (scripts/install-deps.sh installs slurm-wlm and munge)" >&2
    exit 1
  fi
  echo "slurm-array: skipped: $1"
  exit 77
}

for tool in munged mungekey slurmctld slurmd sbatch sinfo python3 timeout; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
[ "$(id -u)" = 0 ] || skip "the daemons run as root here, and this user is not root"

dir=$(mktemp -d "${TMPDIR:-/tmp}/peisim-slurm.XXXXXX")
pids=()
stop_daemons() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap stop_daemons EXIT
trap 'exit 143' TERM INT
# Each daemon runs under a time limit of its own, so that none outlives a test killed with
# no chance to stop them; a stopped timeout stops its daemon.
limit=(timeout --kill-after=5 120)

# Two ports no one listens on, for slurmctld and slurmd.
read -r ctld_port slurmd_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')

mkdir -p "$dir/state" "$dir/spool" "$dir/results"
mungekey --create --keyfile="$dir/munge.key" >/dev/null 2>&1 || skip "mungekey cannot make a key"
"${limit[@]}" munged --foreground --force --key-file="$dir/munge.key" --socket="$dir/munge.socket" \
  --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munged.seed" 2>>"$dir/munged.log" &
pids+=($!)

cat >"$dir/slurm.conf" <<CONF
ClusterName=peisim
SlurmctldHost=localhost
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge.socket
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
NodeName=localhost CPUs=4 State=UNKNOWN
PartitionName=local Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$dir/slurm.conf"

for _ in $(seq 50); do [ -S "$dir/munge.socket" ] && break; sleep 0.1; done
[ -S "$dir/munge.socket" ] || skip "munged did not start: $(tail -1 "$dir/munged.log" 2>/dev/null)"
"${limit[@]}" slurmctld -D -f "$SLURM_CONF" 2>>"$dir/slurmctld.log" &
pids+=($!)
"${limit[@]}" slurmd -D -f "$SLURM_CONF" -N localhost 2>>"$dir/slurmd.log" &
pids+=($!)
state=""
for _ in $(seq 100); do
  state=$(sinfo -h -n localhost -o %t 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.2
done
[ "$state" = idle ] || skip "the node did not come up (state \"$state\"): $(tail -1 "$dir/slurmctld.log") / $(tail -1 "$dir/slurmd.log")"

scenario="$source_dir/examples/request-table.json"
"$peisim" explore "$scenario" --fail-each --json "$dir/one.json" >"$dir/one.txt"

PEISIM="$peisim" sbatch --quiet --wait --array=0-3 --cpus-per-task=1 --chdir="$dir" --output="$dir/task-%a.out" \
  "$source_dir/docs/examples/scale-out/explore-array.sbatch" "$scenario" "$dir/results" --fail-each --json /dev/null ||
  { cat "$dir"/task-*.out >&2; echo "slurm-array: the array job failed" >&2; exit 1; }

shards=("$dir"/results/shard-*.json)
if [ "${#shards[@]}" -ne 4 ]; then
  cat "$dir"/task-*.out >&2 || true
  echo "slurm-array: ${#shards[@]} results files, not one a task: ${shards[*]}" >&2
  exit 1
fi
"$peisim" merge "${shards[@]}" --json "$dir/merged.json" >"$dir/merged.txt"

# The closing line has the run's time and workers; everything else is the same.
if ! diff <(sed '$d' "$dir/one.txt") <(sed '$d' "$dir/merged.txt") >&2; then
  echo "slurm-array: the merged class table differs from the one-machine run" >&2
  exit 1
fi
cmp "$dir/one.json" "$dir/merged.json" >&2 || { echo "slurm-array: the merged --json differs" >&2; exit 1; }
echo "slurm-array: 4 array tasks merged give the one-machine run ($(sed -n 1p "$dir/one.txt"))"
