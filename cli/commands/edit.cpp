// zelvora edit: fill a form or change a document by instructions.
#include "commands/edit.h"

#include "commands/batchoptions.h"
#include "commands/endpointrunner.h"
#include "framework/commands.h"
#include "inputs/bodybuild.h"

namespace {

zelvora::Status mapEditFlags(const editOptions& o, body& b) {
  if (std::string v = o.instructions; !v.empty()) {
    if (v[0] == '@') {
      auto text = readFileArg(std::string_view(v).substr(1));
      if (!text) return std::unexpected(text.error());
      v = std::move(*text);
    }
    (void)b.set("edit_instructions", v);
  }
  auto form = jsonFlag("form-schema", o.formSchema);
  if (!form) return std::unexpected(form.error());
  if (*form) (void)b.set("form_schema", std::move(**form));
  setSwitch(b, "edit_options.flatten", o.flatten);
  setText(b, "edit_options.color", o.ink);
  return {};  // edit takes no page selection
}

zelvora::Status runEdit(cmdCtx& c, const editOptions& o) {
  batchOptions cost;
  static_cast<costOptions&>(cost) = o;
  return editEndpoint().execute(c, buildEditBody(c.global, o, c.args), cost);
}

}  // namespace

zelvora::Result<body> buildEditBody(const globalOptions& g, const editOptions& o,
                                    const std::vector<std::string>& args) {
  auto b = buildChecked(g, [&](body& b) { return mapEditFlags(o, b); }, "edit_instructions",
                        "edit needs -i \"instructions\"");
  if (!b) return b;
  if (args.size() > 1) return zelvora::fail("edit takes one input");
  return b;
}

const commandDef<editOptions>& editDef() {
  using o = editOptions;
  static const commandDef<o> d{
      .name = "edit",
      .summary = "Fill forms and change a document with instructions",
      .usage = "zelvora edit <input> -i <instructions> [flags]",
      .flags = withCostFlags<o>({
              flag("instructions", "i")
                  .value("<text|@file>")
                  .help("What to change. Prefix @ to read a file.")
                  .into(&o::instructions),
              flag("form-schema").value("<file|json>").help("Widget list for PDF forms. form_schema").into(&o::formSchema),
              flag("flatten").help("Flatten form fields after filling.").into(&o::flatten),
              flag("ink").value("<#hex>").help("Edit color. edit_options.color").into(&o::ink),
          }),
      .examples =
          {
              "zelvora edit w9.pdf -i \"Name: Jane Doe, business: Doe Design LLC, sole proprietor\" --save "
              "w9.filled.pdf",
              "zelvora edit form.pdf -i @instructions.txt --flatten --save out.pdf",
          },
      .sections = {{"OUTPUT", jsonlHelp + " " + editEstimateHelp}},
      .group = commandGroup::document,
      .run = runEdit,
  };
  return d;
}

command editCommand() { return makeCommand(editDef()); }
