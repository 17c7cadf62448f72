# Runs PROGRAM with ARGS (words apart by spaces) and writes its standard output to OUTPUT; fails when the
# program does.
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${PROGRAM} ${args} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: ${result}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
