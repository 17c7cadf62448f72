/*
 * Writes a suite's results as one XML string. JunitXml counts the results by kind, puts the same
 * totals on the outer and inner suite elements, and appends one test case per result in the order
 * given. Text that comes from results passes through Xml, which escapes it so that odd bytes in
 * names or messages cannot break the document.
 */
#include "tools/peisim/check/Junit.h"

#include <cstdio>

#include "tools/peisim/support/Names.h"

namespace peisim {
namespace {

using Kind = CaseResult::Kind;

// Text for XML: the five special characters escaped, and what a UTF-8 XML document cannot
// hold (control characters but newline and tab, bytes that are not UTF-8) written as \xNN.
std::string Xml(const std::string &text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    // A length of 0 marks a byte that does not start a valid UTF-8 sequence.
    const size_t length = c >= 0x80 ? Utf8Length(text, at) : 1;
    // A byte from 0x80 up is rejected when its sequence is invalid, a lower one when it is a
    // control character other than newline or tab. Just that byte is written out, so 0x1b becomes
    // the four characters \x1b, and reading resumes at the next byte.
    if (c >= 0x80 ? length == 0 : c < 0x20 && c != '\n' && c != '\t') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
      ++at;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // The whole sequence is copied at once, which keeps multi-byte characters intact.
      default: out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

std::string Lines(const std::vector<std::string> &lines) {
  std::string all;
  for (const std::string &line : lines) all += line + "\n";
  return all;
}

// What went wrong in a word, for the message: the lines go in the body.
std::string Summary(const CaseResult &result) {
  if (result.kind == Kind::kBadFile) return "a bad scenario file";
  if (result.kind == Kind::kInternal) return "an internal error of peisim";
  std::string summary;
  if (!result.faults.empty()) summary = "a module fault that no expectation allows";
  if (!result.failures.empty()) {
    const size_t n = result.failures.size();
    // Both parts can appear: a fault and two failures give "a module fault that no expectation
    // allows; 2 expectations not met".
    summary += (summary.empty() ? "" : "; ") + std::to_string(n) + (n == 1 ? " expectation" : " expectations") +
               " not met";
  }
  return summary;
}

std::string Case(const CaseResult &result) {
  std::string xml = "    <testcase classname=\"" + Xml(JunitClassName(result.file)) + "\" name=\"" + Xml(result.name) +
                    "\" file=\"" + Xml(result.file) + "\" time=\"" + Seconds(result.seconds) + "\"";
  std::string body;
  if (result.kind == Kind::kSkip) {
    body += "      <skipped message=\"" + Xml(result.skip) + "\"/>\n";
  } else if (result.kind != Kind::kPass) {
    // Failed expectations and unallowed faults are a failure; the two kinds left, a bad file and
    // an internal error, are an error.
    const char *element = result.kind == Kind::kFail ? "failure" : "error";
    std::vector<std::string> lines = result.faults;
    lines.insert(lines.end(), result.failures.begin(), result.failures.end());
    body += "      <" + std::string(element) + " message=\"" + Xml(Summary(result)) + "\">" + Xml(Lines(lines)) + "</" +
            element + ">\n";
  }
  if (!result.report.empty()) body += "      <system-out>" + Xml(result.report) + "</system-out>\n";
  // A case with nothing inside is closed as an empty element.
  return xml + (body.empty() ? "/>\n" : ">\n" + body + "    </testcase>\n");
}

}  // namespace

// Leading "./" and "/" are dropped before slashes become dots, or the class would start with dots:
// "./docs/examples/a.json" gives "docs.examples".
std::string JunitClassName(const std::string &file) {
  const size_t slash = file.rfind('/');
  std::string folder = slash == std::string::npos ? "" : file.substr(0, slash);
  while (folder.rfind("./", 0) == 0) folder.erase(0, 2);
  while (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
  for (char &c : folder) {
    if (c == '/') c = '.';
  }
  // A file with no folder gets "peisim", and so does "./a.json", whose folder is cut to a lone "."
  // that the loop above does not strip.
  return folder.empty() || folder == "." ? "peisim" : folder;
}

std::string JunitXml(const std::vector<CaseResult> &results, double seconds, const std::string &timestamp) {
  size_t failures = 0, errors = 0, skipped = 0;
  for (const CaseResult &result : results) {
    failures += result.kind == Kind::kFail;
    errors += result.kind == Kind::kBadFile || result.kind == Kind::kInternal;
    skipped += result.kind == Kind::kSkip;
  }
  // Shared by both elements, since the document holds a single suite.
  const std::string counts = " tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" +
                             std::to_string(skipped) + "\" time=\"" + Seconds(seconds) + "\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"peisim test\"" + counts +
                    ">\n  <testsuite name=\"peisim test\"" + counts + " timestamp=\"" + Xml(timestamp) + "\">\n";
  for (const CaseResult &result : results) xml += Case(result);
  return xml + "  </testsuite>\n</testsuites>\n";
}

}  // namespace peisim
