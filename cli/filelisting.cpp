#include "filelisting.h"

#include <sys/stat.h>

#include "fdio.h"

std::optional<fileListing> fileListing::of(const std::string& dir, std::int64_t maxBytes) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_size > maxBytes) return std::nullopt;
  dirHandle d(::opendir(dir.c_str()));
  if (!d) return std::nullopt;
  fileListing l;
  while (const dirent* e = ::readdir(d.get())) {
    if (e->d_type == DT_REG) l.names_.emplace(e->d_name);
  }
  return l;
}
