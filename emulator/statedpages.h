// The pages the emulator bills for documents it does not read: the frames
// of a TIFF and the page or slide count a DOCX or PPTX states in its
// properties (docProps/app.xml), as the service bills them. Nothing for a
// document that states nothing or cannot be read; it is one page then.
#pragma once

#include <optional>
#include <string_view>

namespace zelvora::emulator {

std::optional<int> tiffFrames(std::string_view bytes);
// ext: "docx" reads <Pages>, "pptx" reads <Slides>.
std::optional<int> officeStatedPages(std::string_view bytes, std::string_view ext);

}  // namespace zelvora::emulator
