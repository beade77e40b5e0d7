// One entry of the done-record as JSON text: what this program writes for
// it (a name's file, a journal line), and the readers of such text, a quick
// one for the lines written here and a full one for any JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "batch/world.h"

namespace zelvora {

// The largest seq a journal line holds. A name is written once per run, so
// no record comes near it; a line beyond it (or below 0) was written by
// hand or garbled, and is not a record: its input is done again and its
// new line, seq 1 above the newest the record holds, supersedes it.
// Every JSON reader holds such a number exactly.
inline constexpr std::int64_t maxRecordSeq = (std::int64_t{1} << 53) - 1;
inline constexpr bool recordSeqHolds(std::int64_t seq) { return seq >= 0 && seq <= maxRecordSeq; }

// The record of e as one line of JSON, without its line end. With a seq
// (a journal line), it leads with the output name and seq. Its strings keep
// every byte: one that is not part of valid UTF-8 is written as \udc80 to
// \udcff, which the readers here turn back into that byte.
std::string recordText(const DoneEntry& e);

// The output name and seq a journal line leads with, read without parsing
// the rest, which is read when the name is looked up. nullopt for a line of
// another shape.
std::optional<std::pair<std::string_view, std::int64_t>> recordLead(std::string_view line);

// A record as recordText writes it (one flat object of strings, numbers
// and nulls), read without building a JSON tree, since a re-run reads one
// record per input; nullopt for anything else, which is left to
// readAnyRecord.
std::optional<DoneEntry> readFlatRecord(std::string_view text);

// A record in any JSON form: an object with an "input".
std::optional<DoneEntry> readAnyRecord(std::string_view text);

// The quick reader's record, or else the full one's.
std::optional<DoneEntry> readRecord(std::string_view text);

}  // namespace zelvora
