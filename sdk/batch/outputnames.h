// Names of the files written into an output folder: the input's label reduced to
// its stem, then the endpoint's name and an extension that follows the
// output form (markdown .md, JSON .json, job handles .txt, ...), with
// "-2", "-3", ... added to the stem of an input whose name an earlier input
// already took.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zelvora/batch.h"

namespace zelvora {

// The extension of a file in that form: ".json" for JSON forms, ".txt" for
// handles, labels and addresses, ".tsv" for split's table, and the
// endpoint's own for parse's markdown and extract's JSON value.
std::string formExtension(const Endpoint& ep, std::string_view form);

// Hands out names in input order: the stem and suffix, or the first of
// stem-2, stem-3, ... that is still free. Names are compared without regard
// to ASCII case, so two inputs never share a file on a file system that
// folds case either.
class NameBook {
 public:
  std::string take(const std::string& stem, const std::string& suffix);

 private:
  std::set<std::string> taken_;
};

// What a document's output is named after: its stem, below the folders it
// was found in ("2024/q1/invoice").
std::string documentStem(const Document& doc);

// The names of every input, in input order, for the endpoint's default form.
std::vector<std::string> outputNames(const std::vector<Document>& inputs, const Endpoint& ep);

}  // namespace zelvora
