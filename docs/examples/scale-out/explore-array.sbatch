#!/bin/bash
# One task of a Slurm array job that explores a scenario: the task runs its block of the
# points (--shard auto reads the array task) and writes its results file; after the last
# task, peisim merge prints what one machine's run over every point prints.
#
#   sbatch --array=0-3 --wait explore-array.sbatch SCENARIO RESULTS_DIR [EXPLORE OPTIONS...]
#   peisim merge RESULTS_DIR/shard-*.json
#
# PEISIM names the binary when it is not on the PATH of the nodes.
#SBATCH --job-name=peisim-explore
#SBATCH --output=peisim-explore-%a.out
#SBATCH --cpus-per-task=4
set -euo pipefail
scenario=$1
results=$2
shift 2
mkdir -p "$results"
status=0
"${PEISIM:-peisim}" explore "$scenario" --shard auto --results "$results/shard-$SLURM_ARRAY_TASK_ID.json" \
  -j "${SLURM_CPUS_PER_TASK:-1}" "$@" || status=$?
# 1 and 4 are findings of the shard's points, which the merge reports for the whole; any
# other failure means that no results were written.
case $status in 0 | 1 | 4) ;; *) exit "$status" ;; esac
