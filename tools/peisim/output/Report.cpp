/*
 * Turns the recorded events of each boot into the plain text of a report, laid out as a label
 * column and a text column. For one boot, the replay in HandlerRows reads the events in order,
 * keeps its own copy of CMOS and the boot mode to tell real changes from repeats, and leaves one
 * Row for each handler. Fill packs a row's items into lines, AddLines sets them beside their
 * label, and AddBoot puts the verdict, the request bytes, the rows and the ending together. Text
 * is wrapped before it is coloured, because escape sequences would count as columns.
 * ReportWriter::Boot also keeps the counts that Summary prints, so Summary belongs after the last
 * boot.
 */
#include "tools/peisim/output/Report.h"

#include "tools/peisim/output/Colour.h"

#include <array>
#include <cstdio>
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "pi/PiStatus.h"
#include "sim/oracle/ModuleFacts.h"
#include "sim/platform/PlatformPpis.h"
#include "sim/trace/GuidNames.h"
#include "tools/peisim/run/BootSummary.h"
#include "tools/peisim/run/Patterns.h"
#include "tools/peisim/support/Names.h"

namespace peisim {
namespace {

using sim::EventKind;
using sim::TraceEvent;
using sim::TraceField;

constexpr size_t kWidth = 80;
constexpr size_t kTextColumn = 20;  // labels fill the columns before it
// With 60 columns here, Fill lets a line grow to 59 and keeps the last one for the ';' that a
// following line calls for, so a full line ends exactly at column 80.
constexpr size_t kTextWidth = kWidth - kTextColumn;

namespace oracle = sim::oracle;

constexpr size_t kLongestShownValue = 8;  // bytes; longer values are given by their size

// Rounds to the millisecond: 1234567 us reads "1.235 s". The largest uint64_t gives 20 characters,
// so the buffer holds any value.
std::string Seconds(uint64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
  return text;
}

std::string Byte(uint8_t value) { return sim::ToHex(&value, 1); }

std::string Quoted(const std::string &text) { return "\"" + Escaped(text) + "\""; }

// " (EFI_DEVICE_ERROR)" after a call that did not simply succeed.
std::string StatusNote(const TraceEvent &event) {
  // The note brings its own leading space and is empty on success, so callers append it without a
  // test.
  return event.status() == 0 ? "" : " (" + StatusName(event.status()) + ")";
}

// Bytes as text when they are all letters or digits ("ZOVA"), otherwise in hex.
std::string Shown(std::span<const uint8_t> bytes) {
  // A single byte stays in hex even when it is a letter: 0x41 reads as a number, not as "A". Two
  // or more, such as 5A 4F 56 41, read "ZOVA".
  bool text = bytes.size() >= 2;
  for (uint8_t b : bytes)
    text = text && ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'));
  if (text) return Quoted(std::string(bytes.begin(), bytes.end()));
  return bytes.size() <= kLongestShownValue ? sim::ToHex(bytes.data(), bytes.size())
                                            : std::to_string(bytes.size()) + " bytes";
}

// A variable's data: a UTF-16 string with its terminating 0 as text, otherwise as bytes.
std::string VariableValue(std::span<const uint8_t> data) {
  // Four bytes is one character and its terminator, so a lone 00 00 is shown as bytes and not as
  // an empty string.
  bool utf16_text =
      data.size() >= 4 && data.size() % 2 == 0 && data[data.size() - 2] == 0 && data[data.size() - 1] == 0;
  std::string text;
  // Stops short of the terminator: 41 00 42 00 00 00 is read at 0 and 2 and gives "AB". A
  // character outside printable ASCII, or a 0 in the middle, ends the loop, and the whole value
  // then goes to Shown while the partial text is dropped.
  for (size_t i = 0; utf16_text && i + 2 < data.size(); i += 2) {
    utf16_text = data[i] >= 0x20 && data[i] < 0x7F && data[i + 1] == 0;
    text.push_back(static_cast<char>(data[i]));
  }
  return utf16_text ? Quoted(text) : Shown(data);
}

std::string HexOf(std::span<const uint8_t> bytes) { return sim::ToHex(bytes.data(), bytes.size()); }

// `text` broken into lines of at most `width` columns, at spaces where it can be.
std::vector<std::string> Wrap(std::string text, size_t width) {
  std::vector<std::string> lines;
  while (text.size() > width) {
    // The search includes index `width` itself, so a word that ends exactly at the limit stays on
    // its line. A space at index 0 is no use as a cut, since it would give an empty line; the text
    // is then split hard at `width`, which must be above 0 for the loop to make progress.
    size_t cut = text.rfind(' ', width);
    if (cut == std::string::npos || cut == 0) cut = width;
    lines.push_back(text.substr(0, cut));
    // The space cut at is replaced by the line break; a hard cut removes no character.
    text.erase(0, cut + (text[cut] == ' ' ? 1 : 0));
  }
  lines.push_back(text);
  return lines;
}

// Items filled into the text column, kept whole where they fit; a line that another
// follows ends with ';'. `last`, when given, is one more item after them.
std::vector<std::string> Fill(const std::vector<std::string> &items, const char *last = nullptr) {
  std::vector<std::string> lines;
  std::string line;
  const auto fill = [&](std::string_view item) {
    // The 2 is for "; ". With 30 columns filled, an item of 27 makes 59 and joins the line, while
    // one of 28 starts the next.
    if (!line.empty() && line.size() + 2 + item.size() < kTextWidth) {
      line.append("; ").append(item);
      return;
    }
    // After the move `line` has no defined contents; both paths below assign it anew before it is
    // read.
    if (!line.empty()) lines.push_back(std::move(line.append(";")));
    if (item.size() <= kTextWidth - 1) {
      line.assign(item);
      return;
    }
    // An item too long for one line is wrapped. Its finished pieces get no ';', as the item goes
    // on below them, and the last piece stays open so that the next item can still join it.
    std::vector<std::string> pieces = Wrap(std::string(item), kTextWidth - 1);
    lines.insert(lines.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end() - 1));
    line = std::move(pieces.back());
  };
  for (const std::string &item : items) fill(item);
  if (last) fill(last);
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

void AddLines(std::string &out, const std::string &label, const std::vector<std::string> &lines) {
  // A label of 17 characters leaves one space before the text; from 18 on it gets a line of its
  // own and the text starts below it. Once the label is written `head` is 0, which indents the
  // remaining lines by the full 20 columns. No lines with a short label print nothing at all.
  size_t head = 2 + label.size();  // the columns "  label" takes, until it is written
  if (head >= kTextColumn) {
    out.append("  ").append(label) += '\n';
    head = 0;
  }
  for (const std::string &line : lines) {
    if (head != 0) out.append("  ").append(label);
    out.append(kTextColumn - head, ' ').append(line) += '\n';
    head = 0;
  }
}

// Carries the colour decision to the functions that print, so that they need not test it
// themselves.
struct Style {
  bool colour;
  // The qualification is needed: this member hides the free function of the same name.
  std::string Paint(const char *code, const std::string &text) const { return peisim::Paint(colour, code, text); }
  std::string Bold(const std::string &text) const { return Paint(colour::kBold, text); }
};

// The longest label given here has 17 characters and so still fits beside its text. A PPI without
// a label keeps its own name.
std::string HandlerLabel(const std::string &ppi) {
  if (ppi == "gEarlyHandoffTriggerPpiGuid") return "early hand-off";
  if (ppi == "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI") return "memory discovered";
  if (ppi == "gFinalizeTriggerPpiGuid") return "finalisation";
  return ppi;
}

// A failure that is part of normal running and not worth a mention: a PPI, key or
// variable that is not there, a buffer sized too small on purpose.
bool Expected(const TraceEvent &event) {
  return event.status() == EFI_NOT_FOUND || event.status() == EFI_BUFFER_TOO_SMALL;
}

// The call in a few words, as a failure names it: cmos.read 0xAF, key.read "SIPB".
std::string CallName(const TraceEvent &event) {
  // Events carry different fields, so each is asked for before it is read. A GUID field can be
  // present without a GUID behind it, which reads as NULL.
  std::string name = event.ev();
  if (event.has(TraceField::kOffset)) name += " " + Hex(event.offset(), 2);
  if (event.has(TraceField::kKey)) name += " " + Quoted(event.key());
  if (event.has(TraceField::kName)) name += " " + Escaped(std::string(event.name()));
  if (event.has(TraceField::kGuid)) name += " " + (event.guid() ? sim::GuidName(*event.guid()) : "NULL");
  return name;
}

// One handler's run: what it did, in the order it did it.
struct Row {
  std::string label;
  std::vector<std::string> items;
  std::string kind;                    // of the last item: the next of its kind joins it
  std::optional<uint32_t> cmos_chain;  // a one-byte CMOS change the next write there extends
  uint64_t wait_us = 0;                // of the last item, when it is a wait
  bool changed = false;                // anything but the time it started
};

// The rows of one boot, read from its events: a row for each handler that ran.
class HandlerRows {
 public:
  // Keeps a reference to the boot's summary, so the boot must outlive this object. The CMOS bytes
  // are copied, because the replay changes them.
  explicit HandlerRows(const BootRecord &boot) : summary_(boot.summary), cmos_(boot.before.cmos) {
    for (const HandlerRun &handler : summary_.handlers) {
      // Rows share the index of their handler in the summary. All are made before the replay
      // starts, since growing the vector later would leave current_ dangling.
      rows_.push_back({handler.ppi ? HandlerLabel(sim::GuidName(*handler.ppi)) : "entry", {}, {}, {}, 0, false});
    }
    // Two cursors move along with the events and advance when their entry's index comes up, so
    // both lists must be in event order.
    auto pattern = summary_.patterns.begin();
    auto hob = summary_.module_hobs.begin();
    for (size_t i = 0; i < boot.events.size(); ++i) {
      const TraceEvent event = boot.events[i];
      // The mode is followed in events outside handlers too, so that SetBootMode compares with the
      // mode in force at that point.
      if (event.kind() == EventKind::kGetBootMode && !event.failed()) boot_mode_ = event.value();
      if (event.kind() == EventKind::kBootStart) boot_mode_ = event.boot_mode();
      const PatternRun *starts_pattern =
          pattern != summary_.patterns.end() && pattern->first == i ? &*pattern++ : nullptr;
      const ModuleHob *own_hob = hob != summary_.module_hobs.end() && hob->event == i ? &*hob++ : nullptr;
      const uint32_t handler = summary_.HandlerIndexAt(i);
      // Events that belong to no handler add no item. Otherwise current_ is set here, before any
      // of the functions that use Current().
      if (handler != BootSummary::kNoHandler) {
        current_ = &rows_[handler];
        if (starts_pattern) {
          AddPattern(*starts_pattern);
        } else if (own_hob) {
          AddHob(*own_hob);
        } else {
          Read(event, summary_.handlers[handler].first == i);
        }
      }
      // A pattern stands for all its events: one running from 10 to 25 gives a single item, and
      // the loop goes on at 26. Without the jump its steps would be listed again one by one.
      if (starts_pattern) i = starts_pattern->last;
    }
    // A handler without a recorded end was still running when the events stopped. Marking the row
    // as changed keeps "no changes" from following.
    for (size_t handler = 0; handler < summary_.handlers.size(); ++handler) {
      if (summary_.handlers[handler].end) continue;
      rows_[handler].items.push_back("did not return");
      rows_[handler].changed = true;
    }
  }

  const std::vector<Row> &rows() const { return rows_; }

 private:
  void Read(const TraceEvent &event, bool starts_handler) {
    const EventKind kind = event.kind();
    if (starts_handler) return Open(event);
    switch (kind) {
      case EventKind::kEntryReturn:
      case EventKind::kNotifyReturn: return Close(event);
      case EventKind::kKeyWrite: return WriteKey(event);
      case EventKind::kVarSet: return SetVariable(event);
      // A failed call reads as failed, never as the success it was meant to be.
      case EventKind::kInstallPpi:
        return Add(event.failed() ? "install failed" : "installed", JoinGuids(event) + StatusNote(event));
      case EventKind::kNotifyPpi:
        return Add(event.failed() ? "notify failed on" : "notify on", JoinGuids(event) + StatusNote(event));
      case EventKind::kSetBootMode: return SetBootMode(event);
      case EventKind::kCmosWrite: return WriteCmos(event);
      case EventKind::kMmioWrite: return Add("mmio", Register(event, 8));
      case EventKind::kIoWrite: return Add("io", Register(event, 4));
      case EventKind::kStall: return Wait(event.us());
      case EventKind::kPulse: return Add("pulse", std::to_string(event.number(1)) + " ms");
      case EventKind::kPowerAction: return Add("power action", std::to_string(event.value()), nullptr);
      default: break;
    }
    // Reached by the kinds without a case of their own, mostly reads and lookups: they stay silent
    // when they succeed or fail in an expected way, and are named otherwise.
    if (event.failed() && !Expected(event)) Add("failed", CallName(event) + StatusNote(event));
  }

  Row &Current() { return *current_; }

  // Pushes the item directly instead of through Add, which would mark the row as changed. A
  // handler that does nothing else thus reads "at 0.120 s; no changes". A start at time 0 is left
  // out.
  void Open(const TraceEvent &event) {
    const uint64_t t = event.t_us();
    if (t > 0) Current().items.push_back("at " + Seconds(t));
  }

  // A successful return without a stack figure adds nothing, so an idle handler's row stays
  // unchanged.
  void Close(const TraceEvent &event) {
    if (event.status() != 0) Add("returned", StatusName(event.status()), nullptr);
    if (event.has(sim::TraceField::kStack)) Add("stack", std::to_string(event.number(0)) + " B", nullptr);
  }

  // Adds an item; one of the same kind as the last joins it, unless `joiner` is null.
  void Add(std::string_view kind, std::string text, const char *joiner = ", ") {
    Row &row = Current();
    if (joiner && row.kind == kind && !row.items.empty()) {
      row.items.back().append(joiner).append(text);
    } else if (kind.empty()) {
      row.items.push_back(std::move(text));
    } else {
      std::string item;
      item.reserve(kind.size() + 1 + text.size());
      item.append(kind).append(" ").append(text);
      row.items.push_back(std::move(item));
    }
    // A null joiner stores an empty kind, so the next item cannot join this one either.
    row.kind = joiner ? kind : std::string_view();
    // Any new item ends the CMOS chain, so a caller that starts one must set it after this call.
    row.cmos_chain.reset();
    row.changed = true;
  }

  void Wait(uint64_t us) {
    Row &row = Current();
    if (row.kind == "wait") {
      // The sum is kept in microseconds and the text made anew, so rounding happens once: three
      // stalls of 400 us read "wait 0.001 s", although each alone would read 0.000 s.
      row.wait_us += us;
      row.items.back() = "wait " + Seconds(row.wait_us);
      return;
    }
    Add("wait", Seconds(us));
    Current().wait_us = us;
  }

  // The run must have at least one step, since the last one tells whether the light was left on.
  void AddPattern(const PatternRun &run) {
    std::string text = run.Name() + ": " + std::to_string(run.steps.size()) + " steps in " +
                       Seconds(run.end_us - run.start_us);
    if (run.steps.back().on) text += ", light left on";
    Add("", text, nullptr);
  }

  void WriteKey(const TraceEvent &event) {
    Add("keys", Quoted(event.key()) + "=" + HexOf(event.data()) + StatusNote(event), " ");
  }

  void SetVariable(const TraceEvent &event) {
    const std::string name = Escaped(std::string(event.name()));
    // Setting a variable with no data deletes it under UEFI, so this is decided before the data is
    // formatted as a value.
    if (event.size() == 0) return Add("deleted", "variable " + name + StatusNote(event));
    Add("var", name + "=" + VariableValue(event.data()) + StatusNote(event));
  }

  // Without `left` the item gives the length alone, with neither GUID nor contents.
  void AddHob(const ModuleHob &hob) {
    if (!hob.left) return Add("HOB", "of " + std::to_string(hob.length) + " bytes");
    Add("HOB", sim::GuidName(hob.guid) + "=" + Shown(hob.data));
  }

  // Setting the mode already in force adds no item. A failed call is reported but leaves
  // boot_mode_ as it was, so that a later successful set to the same mode still shows as a change.
  void SetBootMode(const TraceEvent &event) {
    const uint32_t mode = event.value();
    if (event.failed()) return Add("boot mode", "-> " + BootModeName(mode) + " failed" + StatusNote(event), nullptr);
    if (mode != boot_mode_) Add("boot mode ->", BootModeName(mode), nullptr);
    if (!event.failed()) boot_mode_ = mode;
  }

  void WriteCmos(const TraceEvent &event) {
    const uint32_t offset = event.offset();
    const std::span<const uint8_t> bytes = event.data();
    // Must come before the iterators below are formed, which would otherwise run past the array. A
    // failed write leaves the copy of CMOS untouched.
    if (event.failed() || offset + bytes.size() > cmos_.size()) {
      return Add("CMOS", Hex(offset, 2) + " write failed" + StatusNote(event));
    }
    // The old bytes are saved first because the next line overwrites them, and the item shows
    // both.
    const sim::Bytes before(cmos_.begin() + offset, cmos_.begin() + offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), cmos_.begin() + offset);
    // Writing the same bytes again is no change. It leaves the chain alone too: 00->01, a second
    // 01 and then 02 read "00->01->02".
    if (std::equal(before.begin(), before.end(), bytes.begin(), bytes.end())) return;
    Row &row = Current();
    // Extends the last item in place, past Add, which would end the chain. This holds only while
    // that item is the change at this same offset; a write elsewhere or any other item starts a
    // new one.
    if (bytes.size() == 1 && row.kind == "CMOS" && row.cmos_chain == offset) {
      row.items.back() += "->" + Byte(bytes[0]);
      return;
    }
    std::string where = Hex(offset, 2);
    // The end is inclusive: four bytes at 0x40 read "0x40..0x43".
    if (bytes.size() > 1) where += ".." + Hex(offset + bytes.size() - 1, 2);
    Add("CMOS", where + " " +
                    (bytes.size() > kLongestShownValue ? std::to_string(bytes.size()) + " bytes"
                                                       : Shown(before) + "->" + Shown(bytes)) +
                    StatusNote(event));
    // Set after Add, which clears it. A longer write starts no chain, as its item covers several
    // offsets.
    if (bytes.size() == 1) Current().cmos_chain = offset;
  }

  static std::string JoinGuids(const TraceEvent &event) {
    std::string text;
    for (const EFI_GUID &guid : event.guids()) {
      if (!text.empty()) text += ", ";
      text += sim::GuidName(guid);
    }
    return text;
  }

  // The width is in bits and a hex digit covers four, so a 32-bit value is printed with 8 digits.
  static std::string Register(const TraceEvent &event, int digits) {
    return Hex(event.address(), digits) + "=" + Hex(event.value(), static_cast<int>(event.width() / 4));
  }

  const BootSummary &summary_;
  std::vector<Row> rows_;
  Row *current_ = nullptr;  // the row of the innermost handler running
  std::array<uint8_t, sim::kCmosSize> cmos_;  // as the events have left it so far
  uint32_t boot_mode_ = 0;
};

// A CMOS byte as the boot found it, and as it left it where it changed: "0xAC 02->00".
std::string CmosByte(uint32_t offset, uint8_t found, const std::optional<uint8_t> &left) {
  std::string text = Hex(offset, 2) + " " + Byte(found);
  if (left && *left != found) text += "->" + Byte(*left);
  return text;
}

// "key.read "HBKP" -> EFI_DEVICE_ERROR", "cmos.write 0xAF, 2nd call -> EFI_NOT_READY"
std::string FaultRuleText(const sim::FaultRule &rule) {
  // Only the conditions the rule sets are named, so a rule without any reads as the bare call and
  // its status.
  std::string text = sim::EventName(rule.call);
  if (rule.offset) text += " " + Hex(*rule.offset, 2);
  if (rule.key) text += " " + Quoted(*rule.key);
  if (rule.name) text += " " + Quoted(*rule.name);
  if (rule.guid) text += " " + sim::GuidName(*rule.guid);
  if (rule.nth) text += ", call " + std::to_string(*rule.nth);
  return text + " -> " + StatusName(rule.status);
}

// The count and every value the boot wrote into it, in order: "0xAF 00->01->00", so
// that a count raised and lowered again does not read as untouched.
std::string CountChain(const RequestChain &chain) {
  std::string text = Hex(oracle::kCmosAttemptCount, 2) + " " + Byte(chain.count_found);
  uint8_t last = chain.count_found;
  for (const uint8_t value : chain.count_writes) {
    // A value written twice in a row is shown once: found 00, then 01, 01 and 00 written, gives
    // "00->01->00".
    if (value != last) text += "->" + Byte(value);
    last = value;
  }
  return text;
}

// Without an `after`, as for a boot stopped by an internal error, the value found stands alone and
// nothing is said about a change.
std::string BeforeAndAfter(const std::string &before, const std::optional<std::string> &after) {
  if (!after) return before;
  return *after == before ? before + " (unchanged)" : before + " -> " + *after;
}

// How the boot ended, its first word carrying the colour: "fault after 0.120 s: ...".
std::string EndingWord(sim::BootHow how) { return how == sim::BootHow::kInternal ? "stopped" : sim::BootHowName(how); }

// Completes the phrase that EndingWord begins. The internal error is tested first and gives no
// time; a fault shows its message even if a power action was recorded as well.
std::string EndingRest(const BootSummary &summary) {
  if (!summary.ended()) return "by an internal error";
  const std::string after = "after " + Seconds(summary.length_us);
  if (summary.how == sim::BootHow::kFault) return after + ": " + Escaped(std::string(summary.error));
  if (summary.reset_by_power_action) return "by the power action " + after;
  return after;
}

// An internal error takes the same colour as a fault.
const char *EndingColour(sim::BootHow how) {
  if (how == sim::BootHow::kCompleted) return colour::kGood;
  if (how == sim::BootHow::kReset) return colour::kWarning;
  return colour::kBad;
}

// The boot in one line: what it became, the attempt the count gave it, how it closed.
// "recovery, attempt 1 of 3, closed by finalisation"
std::string Verdict(const BootSummary &summary) {
  // Returns before mode_left is read, which AddBoot likewise uses only for a boot that ended.
  if (!summary.ended()) return "stopped by an internal error";
  std::string text;
  switch (summary.mode_left) {
    case BOOT_IN_RECOVERY_MODE: text = "recovery"; break;
    case BOOT_ON_FLASH_UPDATE: text = "flash update"; break;
    case BOOT_ON_S3_RESUME: text = "S3 resume"; break;
    case BOOT_ON_S4_RESUME: text = "S4 resume"; break;
    case BOOT_WITH_FULL_CONFIGURATION: text = "normal boot"; break;
    default: text = BootModeName(summary.mode_left); break;
  }
  const std::optional<unsigned> attempt = summary.chain.attempt;
  // A count outside 1 to the limit is left out, since "attempt 4 of 3" would mislead.
  if (attempt && *attempt >= 1 && *attempt <= oracle::kAttemptLimit) {
    text += ", attempt " + std::to_string(*attempt) + " of " + std::to_string(oracle::kAttemptLimit);
  }
  if (summary.chain.dropped) text += ", request dropped";
  if (summary.power_action) text += ", closed by finalisation";
  if (summary.how == sim::BootHow::kFault) text += ", module fault";
  if (summary.how == sim::BootHow::kReset) text += ", reset";
  return text;
}

void AddBoot(std::string &out, size_t number, const BootRecord &boot, const Style &style) {
  const BootSummary &summary = boot.summary;
  const RequestChain &chain = summary.chain;
  out += style.Bold("Boot " + std::to_string(number)) + ": " + Verdict(summary) + "\n";
  std::optional<std::string> left_mode;
  if (summary.ended()) left_mode = BootModeName(summary.mode_left);
  AddLines(out, "boot mode", Fill({BeforeAndAfter(BootModeName(summary.mode_found), left_mode)}));
  AddLines(out, "request", {CmosByte(oracle::kCmosPrimaryRequest, chain.primary_found, chain.primary_left) + ", " +
                            CmosByte(oracle::kCmosBootRequest, chain.request_found, chain.request_left)});
  AddLines(out, "attempt count", {CountChain(chain)});
  if (boot.plan && !boot.plan->absent.empty()) {
    std::vector<std::string> absent;
    for (sim::PlatformPpi ppi : boot.plan->absent) absent.emplace_back(sim::PlatformPpiName(ppi));
    AddLines(out, "absent", Fill(absent));
  }
  if (boot.plan && !boot.plan->fail.empty()) {
    std::vector<std::string> rules;
    for (const sim::FaultRule &rule : boot.plan->fail) rules.push_back(FaultRuleText(rule));
    AddLines(out, "fail rules", Fill(rules));
  }
  const HandlerRows handlers(boot);
  // "no changes" goes in as a last item, so it follows the start time when there is one.
  for (const Row &row : handlers.rows()) AddLines(out, row.label, Fill(row.items, row.changed ? nullptr : "no changes"));
  const std::string how = EndingWord(summary.how);
  std::vector<std::string> lines = Fill({how + " " + EndingRest(summary)});
  // Painted after Fill, so the escape sequences do not affect the wrapping. The replacement relies
  // on the first line starting with this word exactly as it was put into the item.
  lines.front().replace(0, how.size(), style.Paint(EndingColour(summary.how), how));
  AddLines(out, "end", lines);
}

}  // namespace

ReportWriter::ReportWriter(std::string name, std::string description, bool colour)
    : name_(std::move(name)), description_(std::move(description)), colour_(colour) {}

std::string ReportWriter::Title() const {
  const Style style{colour_};
  std::string out;
  std::string title = name_.empty() ? "scenario" : Escaped(name_);
  if (!description_.empty()) title += ": " + Escaped(description_);
  // Each wrapped line is made bold by itself, so the width counts visible characters and no style
  // runs across a line break.
  for (const std::string &line : Wrap(title, kWidth)) out += style.Bold(line) + "\n";
  if (!state_file_.empty()) {
    for (const std::string &line : Wrap("machine from the state file " + Escaped(state_file_) + ", not the scenario's",
                                        kWidth)) {
      out += line + "\n";
    }
  }
  return out;
}

std::string ReportWriter::Boot(const BootRecord &boot) {
  std::string out = "\n";
  // The increment comes first, so boots are numbered from 1. Each call counts a boot and its
  // ending for Summary, so a boot must be passed once, in the order it ran.
  AddBoot(out, ++boots_, boot, Style{colour_});
  ++endings_[boot.summary.how];
  return out;
}

std::string ReportWriter::Summary() const {
  std::string text = "\n" + std::to_string(boots_) + (boots_ == 1 ? " boot:" : " boots:");
  bool first = true;
  // The list fixes the order in which endings are named, whatever order endings_ keeps them in.
  // Those that never occurred are skipped, and `first` puts the commas between the ones left.
  for (const sim::BootHow how : {sim::BootHow::kCompleted, sim::BootHow::kReset, sim::BootHow::kFault,
                                 sim::BootHow::kInternal}) {
    const auto count = endings_.find(how);
    if (count == endings_.end()) continue;
    text += std::string(first ? " " : ", ") + std::to_string(count->second) + " " + EndingWord(how);
    first = false;
  }
  return text + ".\n";
}

}  // namespace peisim
