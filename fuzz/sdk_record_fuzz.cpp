// The done-record's readers: on any bytes, the quick reader reads a record
// only when the full JSON reader reads the same one, and a journal line's
// lead only gives a seq a writer can follow. A record either reads is
// written back as text that both read again as it was, the lead included;
// and any bytes as a label, name and job id come back from both readers.
#include <string>

#include "batch/recordline.h"
#include "check.h"

using namespace zelvora;
using fuzz::require;

namespace {

bool ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// e written and read back: the full reader gives it again (all of it when
// it is finished or started, its input, output and seq otherwise), the
// quick one the same and always when the text is ASCII, the lead its
// output and seq, and the text is the same on a second pass.
void writesBack(const DoneEntry& e) {
  const std::string text = recordText(e);
  auto full = readAnyRecord(text);
  require(full.has_value(), "a written record does not read back", text);
  if (e.finished() || e.started) {
    require(*full == e, "a written record reads back as another", text);
  } else {
    require(full->input == e.input && full->output == e.output && full->seq == e.seq,
            "a written claim reads back as another", text);
  }
  require(recordText(*full) == text, "a written record changes on a second pass", text);
  auto quick = readFlatRecord(text);
  require(quick.has_value() || !ascii(text), "the quick reader leaves a written ASCII line to the full one", text);
  require(!quick || *quick == *full, "the readers read a written record differently", text);
  if (auto lead = recordLead(text)) {
    require(e.seq != 0 && lead->first == e.output && lead->second == e.seq, "a written line's lead is another's", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::text(data, size);

  auto full = readAnyRecord(in);
  auto quick = readFlatRecord(in);
  if (quick) {
    require(full.has_value(), "the quick reader read what the full one refuses");
    require(*quick == *full, "the readers read one record differently", recordText(*quick) + "\n" + recordText(*full));
  }
  if (auto lead = recordLead(in)) {
    require(recordSeqHolds(lead->second), "a lead with a seq no writer can follow");
    require(!lead->first.empty(), "a lead without a name");
  }
  if (full) writesBack(*full);

  // The bytes as everything a record holds as text.
  DoneEntry e;
  e.input = std::string(in);
  e.output = std::string(in);
  e.content = {"c", static_cast<std::int64_t>(size), 1};
  e.jobID = std::string(in);
  e.seq = static_cast<std::int64_t>(size) + 1;
  writesBack(e);
  return 0;
}
