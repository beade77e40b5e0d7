#include "files/filelisting.h"

#include <sys/stat.h>

#include "files/fdio.h"

namespace zelvora {

std::optional<FileListing> FileListing::of(const std::string& dir, std::int64_t maxBytes) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_size > maxBytes) return std::nullopt;
  DirHandle d(::opendir(dir.c_str()));
  if (!d) return std::nullopt;
  FileListing l;
  while (const dirent* e = ::readdir(d.get())) {
    if (e->d_type == DT_REG) l.names_.emplace(e->d_name);
  }
  return l;
}

}  // namespace zelvora
