# Writes OUTPUT, a C++ file that holds the JSON Schema INPUT as a string, for `peisim schema`.
# Run as `cmake -DOUTPUT=... -DINPUT=... -P EmbedSchema.cmake`.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}.new
"// Generated from docs/scenario.schema.json by EmbedSchema.cmake; do not edit.
#include <string_view>

namespace peisim {
namespace {
const char kSchema[] = {${bytes}};
}  // namespace

std::string_view ScenarioSchema() { return {kSchema, sizeof kSchema}; }

}  // namespace peisim
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
