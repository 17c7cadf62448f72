# Writes OUTPUT, a C++ file that holds every file of INPUTS (a list of scenario files) as
# bytes, with its file name. Run as `cmake -DOUTPUT=... -DINPUTS=... -P EmbedScenarios.cmake`.
set(entries "")
set(arrays "")
set(index 0)
list(SORT INPUTS)
foreach(input IN LISTS INPUTS)
  get_filename_component(stem ${input} NAME_WE)
  file(READ ${input} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char kScenario${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${stem}\", {kScenario${index}, sizeof kScenario${index}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new
"// Generated from scenarios/*.json by EmbedScenarios.cmake; do not edit.
#include \"tools/peisim/scenario/BuiltinScenarios.h\"

namespace peisim {
namespace {
${arrays}
}  // namespace

const std::vector<EmbeddedFile> &EmbeddedScenarioFiles() {
  static const std::vector<EmbeddedFile> files = {
${entries}  };
  return files;
}

}  // namespace peisim
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
