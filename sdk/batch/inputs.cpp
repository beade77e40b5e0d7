/*
 * Turns the names a batch is given, and the entries of an --inputs-from list, into documents taken
 * one at a time. ExpandName resolves one name: remote handles pass through, bucket names go to the
 * bucket code, folders are walked for documents, and any other existing path becomes one file
 * document. InputList reads a list either from a regular file, reopened on each pass, or from a
 * stream read once under poll so that a stop ends the wait. DocumentInputs::Impl gives the given
 * inputs first, then expands list entries one by one into pending_, keeping only the shard's
 * inputs; peek parks one fetched result in ahead_ for the next call to next.
 */
#include "batch/inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "batch/buckets.h"
#include "batch/pathglob.h"
#include "files/digest.h"
#include "files/fdio.h"
#include "zelvora/format.h"
#include "zelvora/text.h"

namespace fs = std::filesystem;

namespace zelvora {

// Example: "dir.v2/file" finds the dot at 3 before the slash at 6, so the result is empty;
// "a/B.PDF" gives ".pdf", and a name such as ".bashrc" gives the whole name.
std::string pathExtension(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return AsciiLower(path.substr(dot));
}

bool isDocExtension(std::string_view ext) {
  // The match is exact, so ext must already be lower-cased and carry its leading dot, as
  // pathExtension gives it.
  static constexpr std::array<std::string_view, 20> docExtensions = {
      ".pdf", ".png", ".jpg", ".jpeg", ".tif", ".tiff", ".webp", ".doc", ".docx", ".ppt",
      ".pptx", ".xls", ".xlsx", ".csv", ".numbers", ".txt", ".md", ".html", ".eml", ".msg"};
  return std::find(docExtensions.begin(), docExtensions.end(), ext) != docExtensions.end();
}

// Every label is held when N is 0 or 1; otherwise only labels whose shardOf value equals K.
bool Shard::Holds(std::string_view label) const { return N <= 1 || shardOf(label, N) == K; }

// Example: "2/4" gives k=2, n=4; "0/4", "5/4", "2/" and "2/4/8" (its tail "4/8" holds a non-digit)
// all fail with the same message.
Result<Shard> Shard::Parse(std::string_view text) {
  auto bad = [&] { return fail("--shard: " + quote(text) + " is not k/n with 1 <= k <= n"); };
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return bad();
  auto digits = [](std::string_view s) -> std::optional<std::uint64_t> {
    // Allowing at most 18 digits keeps v below 10^18, so the uint64 arithmetic cannot overflow;
    // longer text fails as malformed.
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::uint64_t v = 0;
    for (char ch : s) {
      if (ch < '0' || ch > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return v;
  };
  auto k = digits(text.substr(0, slash));
  auto n = digits(text.substr(slash + 1));
  // Only k is checked against 1; n >= k then makes n at least 1 too.
  if (!k || !n || *k < 1 || *k > *n) return bad();
  return Shard{*k, *n};
}

namespace {

// A folder the walk does not enter, known by its device and inode (so a
// path of any spelling, or a link to it, is the same folder).
struct folderID {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const folderID&) const = default;
};

// Names that do not exist or are not folders are dropped without error; stat follows links, so a
// link names the folder it points to.
std::vector<folderID> foldersToPass(const ExpandOptions& opts) {
  std::vector<folderID> ids;
  for (const auto& f : opts.PassOver) {
    struct stat st {};
    if (::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ids.push_back({st.st_dev, st.st_ino});
  }
  return ids;
}

// The identity comes from the open handle, so it is the folder actually opened, whatever path led
// there.
bool passedOver(const std::vector<folderID>& pass, DIR* d) {
  if (pass.empty()) return false;
  struct stat st {};
  return ::fstat(::dirfd(d), &st) == 0 && std::find(pass.begin(), pass.end(), folderID{st.st_dev, st.st_ino}) != pass.end();
}

// The documents under dir, at any depth, in byte order. Folders that cannot
// be read are passed over, and so are the folders opts names, done-records,
// (unless opts says otherwise) hidden entries, and files and folders its
// patterns leave out; links are taken as entries, never followed into
// folders. An entry's type comes from the listing where the file system
// gives it, so a large folder costs no stat per file. Files of no document
// type are counted into unknown.
Result<std::vector<std::string>> walkDocuments(const std::string& dir, const ExpandOptions& opts,
                                               std::vector<std::string>& unknown) {
  std::vector<std::string> found;
  DirHandle top(::opendir(dir.c_str()));
  if (!top && errno == EACCES) return found;  // nothing in it can be read
  // Any other failure to open, including a path that is not a folder, gets the same message as a
  // name that names nothing.
  if (!top) return fail(dir + ": not a file, URL, zelvora:// or jobid:// handle");
  const auto pass = foldersToPass(opts);
  const pathFilter chosen{opts.Include, opts.Exclude};
  // When the top folder is itself passed over, the walk finds nothing, and ExpandName then reports
  // no documents found.
  if (passedOver(pass, top.get())) return found;
  // Every label is the folder as written, made normal once ("./a/" and "a"
  // both give "a/"), followed by the entry's path inside it.
  std::string prefix = (fs::path(dir) / "x").lexically_normal().string();
  // Dropping the placeholder "x" leaves the normal folder path with exactly one trailing slash.
  prefix.pop_back();

  // Each open folder stays on the stack until readdir runs out, so the walk is depth first with
  // one handle per depth; byte order comes from the final sort, not from the walk.
  struct level {
    DirHandle d;
    std::string rel;  // the folder's path under dir, with a trailing slash; empty at the top
  };
  std::vector<level> stack;
  stack.push_back({std::move(top), ""});
  // root is dir as written plus one slash, used only to open and lstat entries; labels use the
  // normal prefix instead.
  const std::string root = dir.ends_with('/') ? dir : dir + '/';
  while (!stack.empty()) {
    const dirent* e = ::readdir(stack.back().d.get());
    if (e == nullptr) {
      stack.pop_back();
      continue;
    }
    std::string_view name = e->d_name;
    // The done-record folder is skipped by name at every depth, even when hidden entries are
    // wanted.
    if (name == "." || name == ".." || name == doneFolderName) continue;
    if (name.front() == '.' && !opts.Hidden) continue;
    std::string rel = stack.back().rel;
    rel += name;
    unsigned char type = e->d_type;
    // Where the listing gives no type, lstat decides, and anything neither folder nor link counts
    // as regular; an entry gone since the listing is skipped.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat((root + rel).c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      // A folder the patterns rule out is never opened, so nothing under it is seen; one that
      // cannot be opened is skipped silently.
      if (!chosen.entersFolder(rel)) continue;
      DirHandle sub{::opendir((root + rel).c_str())};
      if (sub && !passedOver(pass, sub.get())) stack.push_back({std::move(sub), rel + '/'});
      continue;
    }
    if (!chosen.takesFile(rel)) continue;
    // A link with a document extension is kept like a file, but a link or other non-regular entry
    // without one is not counted as unknown either.
    if (isDocExtension(pathExtension(name))) {
      found.push_back(prefix + rel);
    } else if (type == DT_REG) {
      unknown.push_back(prefix + rel);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

// Remote handles and bucket names are recognised before the file system is consulted, so a local
// path spelt like one is never looked at; fs::status follows links, so a link to a folder is
// walked.
Status ExpandName(const std::string& name, std::vector<Document>& into, const ExpandOptions& opts) {
  if (IsRemote(name)) {
    into.push_back(Document::Remote(name));
    return {};
  }
  if (IsBucketName(name)) return expandBucketName(name, into, opts);
  std::error_code ec;
  auto st = fs::status(name, ec);
  if (ec || !fs::exists(st)) return fail(name + ": not a file, URL, zelvora:// or jobid:// handle");
  if (fs::is_directory(st)) {
    std::vector<std::string> unknown;
    auto docs = walkDocuments(name, opts, unknown);
    if (!docs) return std::unexpected(docs.error());
    // Unknown files are passed on sorted, only when a PassedOver callback is set, and even when
    // the walk then finds no documents.
    if (!unknown.empty() && opts.PassedOver) {
      std::sort(unknown.begin(), unknown.end());
      opts.PassedOver(unknown);
    }
    if (docs->empty()) return fail(name + ": no documents found");
    into.reserve(into.size() + docs->size());
    // prefix is the length of the normal folder path with its slash: name "a" gives "a/x", size 3,
    // so 2.
    const std::size_t prefix = (std::filesystem::path(name) / "x").lexically_normal().string().size() - 1;
    for (auto& d : *docs) {
      Document doc = Document::File(std::move(d));
      auto slash = doc.Label.rfind('/');
      // Example with prefix 2: label "a/sub/c.txt" has its last slash at 5, so Folder is "sub";
      // "a/b.pdf" has it at 1 and gets no Folder.
      if (slash != std::string::npos && slash > prefix) doc.Folder = doc.Label.substr(prefix, slash - prefix);
      into.push_back(std::move(doc));
    }
    return {};
  }
  // Anything else that exists becomes one file document, whatever its extension.
  into.push_back(Document::File(name));
  return {};
}

// ---- lists ----

namespace {

// How long a read of a stream waits for bytes before it looks whether the
// batch stopped.
constexpr int streamWaitMs = 100;

// Up to n bytes of a file of the list.
Result<std::size_t> readFileBlock(int fd, const std::string& path, char* buf, std::size_t n) {
  // Retries only on EINTR; a result of 0 is the end of the file and is passed on as such.
  for (;;) {
    ssize_t k = ::read(fd, buf, n);
    if (k >= 0) return static_cast<std::size_t>(k);
    if (errno != EINTR) return fail("--inputs-from: read " + path + ": " + ErrnoText(errno));
  }
}

// Up to n bytes of a stream, as soon as it has some: a stream silent for
// long (a writer still thinking, a terminal) never holds up a batch that
// stopped, which is the error then.
Result<std::size_t> readStreamBlock(int fd, const std::atomic<bool>& stopped, const std::string& name, char* buf,
                                    std::size_t n) {
  // stopped is checked before every wait, so a stop is seen within streamWaitMs however long the
  // stream stays silent; a timeout or an interrupted poll just loops.
  for (;;) {
    if (stopped) return fail(canceledError());
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, streamWaitMs);
    if (ready < 0 && errno != EINTR) return fail("--inputs-from: read " + name + ": " + ErrnoText(errno));
    if (ready <= 0) continue;
    // poll reports a descriptor that is not open through revents, not errno, so EBADF is named
    // here.
    if (p.revents & POLLNVAL) return fail("--inputs-from: read " + name + ": " + ErrnoText(EBADF));
    // A hang-up with no data also reaches this read, which returns 0, the end of the list.
    ssize_t k = ::read(fd, buf, n);
    if (k >= 0) return static_cast<std::size_t>(k);
    // EAGAIN can come from a descriptor still set non-blocking, such as one handed to stream(); it
    // goes back to poll.
    if (errno != EINTR && errno != EAGAIN) return fail("--inputs-from: read " + name + ": " + ErrnoText(errno));
  }
}

std::string listName(const std::string& path) { return path == "-" ? "standard input" : path; }

}  // namespace

Result<std::shared_ptr<const InputList>> InputList::open(const std::string& path, ListSeparator separator) {
  // Opened without waiting: a FIFO with no writer yet is a stream like
  // any other, waited on as it is read.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail("--inputs-from: open " + path + ": " + ErrnoText(errno));
  // From here owner closes fd on every early return; only a stream keeps it, moved into owned_.
  OwnedFd owner(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("--inputs-from: stat " + path + ": " + ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) return fail("--inputs-from: " + path + " is a directory");
  auto l = std::make_shared<InputList>();
  l->path_ = path;
  l->name_ = "--inputs-from: " + listName(path);
  l->separator_ = separator;
  // A regular file's descriptor is closed when open returns; each read() opens path_ again.
  if (!S_ISREG(st.st_mode)) {
    // Waited on by poll from here; reads themselves may block.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    l->streamFd_ = fd;
    l->owned_ = std::move(owner);
  }
  return l;
}

// The descriptor is not owned: the caller keeps it open while the list is read and closes it
// afterwards.
std::shared_ptr<const InputList> InputList::stream(std::string path, int fd, ListSeparator separator) {
  auto l = std::make_shared<InputList>();
  l->name_ = "--inputs-from: " + listName(path);
  l->separator_ = separator;
  l->path_ = std::move(path);
  l->streamFd_ = fd;
  return l;
}

Result<InputList::Reader> InputList::read() const {
  Reader r;
  if (streamed()) {
    // exchange lets only one of any number of calls, even from several threads, get the stream's
    // pass; the rest get an error.
    if (taken_.exchange(true)) return fail(name_ + " can be read only once");
    // The lambda holds the shared stop flag itself, so stop() on the list still reaches a wait
    // inside this Reader.
    r.lines_.emplace(name_, [fd = streamFd_, stopped = stopped_, name = listName(path_)](char* buf, std::size_t n) {
      return readStreamBlock(fd, *stopped, name, buf, n);
    }, separator_);
    return r;
  }
  int fd;
  do {
    fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail("--inputs-from: open " + path_ + ": " + ErrnoText(errno));
  // The Reader owns this pass's descriptor, which closes with it; the lambda only borrows fd.
  r.file_ = OwnedFd(fd);
  r.lines_.emplace(
      name_, [fd, path = path_](char* buf, std::size_t n) { return readFileBlock(fd, path, buf, n); }, separator_);
  return r;
}

// ---- the sequence ----

Status expandNameLazily(const std::string& name, NamedInputs& into, const ExpandOptions& opts) {
  // A bucket prefix becomes one cursor rather than every object held at once; anything else is
  // expanded fully by ExpandName and moved in, order kept.
  if (isBucketPrefix(name)) {
    auto listing = openBucketListing(name, opts);
    if (!listing) return std::unexpected(listing.error());
    into.emplace_back(std::shared_ptr<DocumentCursor>(std::move(*listing)));
    return {};
  }
  std::vector<Document> docs;
  if (auto st = ExpandName(name, docs, opts); !st) return st;
  into.reserve(into.size() + docs.size());
  for (auto& d : docs) into.emplace_back(std::move(d));
  return {};
}

// Loops until the cursor gives an error, returned as is, or an empty optional, the end.
Status eachDocument(DocumentCursor& cursor, const std::function<void(Document&&)>& each) {
  for (;;) {
    auto d = cursor.next();
    if (!d) return std::unexpected(d.error());
    if (!*d) return {};
    each(std::move(**d));
  }
}

// inputs is taken by value so its documents can be moved out; cursors are read to their end in
// place, in order.
Result<std::vector<Document>> heldDocuments(NamedInputs inputs) {
  std::vector<Document> docs;
  for (auto& item : inputs) {
    if (auto* d = std::get_if<Document>(&item)) {
      docs.push_back(std::move(*d));
      continue;
    }
    auto read = eachDocument(*std::get<std::shared_ptr<DocumentCursor>>(item),
                             [&](Document&& d) { docs.push_back(std::move(d)); });
    if (!read) return std::unexpected(read.error());
  }
  return docs;
}

DocumentInputs::Impl::Impl(NamedInputs given, std::shared_ptr<const InputList> list, Shard shard, ExpandFunc expand)
    : given_(std::move(given)), list_(std::move(list)), shard_(shard), expand_(std::move(expand)) {
  // With no expand function given, names expand with default ExpandOptions.
  if (!expand_) expand_ = [](const std::string& name, NamedInputs& into) { return expandNameLazily(name, into); };
}

Status DocumentInputs::Impl::expandEntry(const std::string& entry, NamedInputs& into) const {
  // When standard input holds the list, an entry "-" cannot name standard input too; fetch turns
  // this error into one broken input.
  if (entry == "-" && list_->fromStdin()) return fail("-: standard input holds the input list");
  return expand_(entry, into);
}

Result<std::optional<BatchInput>> DocumentInputs::Impl::next() {
  // A result parked by peek, error included, is given once and cleared, so peek then next takes
  // each input once.
  if (ahead_) {
    auto got = std::move(*ahead_);
    ahead_.reset();
    return got;
  }
  return fetch();
}

void DocumentInputs::Impl::stop() {
  if (list_) list_->stop();
}

const Document* DocumentInputs::Impl::peek() {
  if (!ahead_) ahead_ = fetch();
  // A fetch error and the end of inputs both give nullptr here; the parked result is what the next
  // call to next reports.
  if (!*ahead_ || !**ahead_) return nullptr;
  return &(**ahead_)->Doc;
}

// Items are moved out as they are taken, so each list of items can be walked only once.
Result<std::optional<Document>> DocumentInputs::Impl::nextHeld(NamedInputs& items, std::size_t& at) {
  for (;;) {
    if (cursor_) {
      auto d = cursor_->next();
      // The cursor is dropped on error or end before anything is returned, so the following call
      // moves on to the next item.
      if (!d || !*d) cursor_.reset();
      if (!d) return std::unexpected(d.error());
      if (*d && shard_.Holds((*d)->Label)) return d;
      continue;
    }
    if (at >= items.size()) return std::optional<Document>();
    // at advances before the item is used, so a cursor moved out of it is never met again.
    auto& item = items[at++];
    if (auto* c = std::get_if<std::shared_ptr<DocumentCursor>>(&item)) {
      cursor_ = std::move(*c);
      continue;
    }
    auto& d = std::get<Document>(item);
    if (shard_.Holds(d.Label)) return std::optional<Document>(std::move(d));
  }
}

// Given inputs run out before the list is touched, so the list is opened for reading only by the
// first fetch that needs it; for a stream that is its single pass.
Result<std::optional<BatchInput>> DocumentInputs::Impl::fetch() {
  using found = std::optional<BatchInput>;
  auto taken = [](Document d) { return found(BatchInput{std::move(d), std::nullopt}); };
  auto given = nextHeld(given_, nextGiven_);
  if (!given) return std::unexpected(given.error());
  if (*given) return taken(std::move(**given));
  if (!list_) return found();
  if (!reader_) {
    auto r = list_->read();
    if (!r) return std::unexpected(r.error());
    reader_.emplace(std::move(*r));
  }
  for (;;) {
    auto pending = nextHeld(pending_, nextPending_);
    if (!pending) return std::unexpected(pending.error());
    if (*pending) return taken(std::move(**pending));
    // pending_ is emptied and its index reset before each new entry, so indexes never point into
    // an earlier entry's items.
    pending_.clear();
    nextPending_ = 0;
    auto entry = reader_->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return found();
    // A failing entry does not fail the batch: when the shard holds the entry text it becomes a
    // broken file input labelled with that text, otherwise it is dropped and reading goes on.
    if (auto st = expandEntry(**entry, pending_); !st) {
      pending_.clear();
      if (shard_.Holds(**entry)) return found(BatchInput{Document::File(**entry), st.error()});
    }
  }
}

Result<std::size_t> DocumentInputs::Impl::countHeld(const NamedInputs& items) const {
  std::size_t n = 0;
  for (const auto& item : items) {
    if (const auto* d = std::get_if<Document>(&item)) {
      if (shard_.Holds(d->Label)) ++n;
      continue;
    }
    // Counting goes through again(), a fresh cursor, so the cursor fetch is reading keeps its
    // place.
    auto cursor = std::get<std::shared_ptr<DocumentCursor>>(item)->again();
    if (!cursor) return std::unexpected(cursor.error());
    auto read = eachDocument(**cursor, [&](Document&& d) {
      if (shard_.Holds(d.Label)) ++n;
    });
    if (!read) return std::unexpected(read.error());
  }
  return n;
}

Result<std::optional<std::size_t>> DocumentInputs::Impl::count() const {
  using counted = std::optional<std::size_t>;
  // A stream can be read only once, so that pass is left for fetch and no count is given.
  if (list_ && list_->streamed()) return counted();
  auto n = countHeld(given_);
  if (!n) return std::unexpected(n.error());
  if (!list_) return counted(*n);
  // This separate read() opens a regular-file list afresh, so counting does not move fetch's
  // reader_.
  auto r = list_->read();
  if (!r) return std::unexpected(r.error());
  NamedInputs found;
  for (;;) {
    auto entry = r->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return counted(*n);
    found.clear();
    // An entry that does not expand is one input, failed when it is taken.
    if (auto st = expandEntry(**entry, found); !st) {
      // The shard is decided on the entry's own text, the label fetch gives its broken input, so
      // count and sequence agree.
      if (shard_.Holds(**entry)) ++*n;
      continue;
    }
    auto k = countHeld(found);
    if (!k) return std::unexpected(k.error());
    *n += *k;
  }
}

// ---- the public face ----

DocumentInputs::DocumentInputs(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DocumentInputs::~DocumentInputs() = default;

// Positional names are expanded now, and a bad one fails the whole call, unlike a list entry,
// which becomes one broken input; list entries are expanded later with the same opts.
Result<std::unique_ptr<DocumentInputs>> DocumentInputs::FromNames(const std::vector<std::string>& names,
                                                                  const std::string& listPath, Shard shard,
                                                                  const ExpandOptions& opts) {
  NamedInputs given;
  for (const auto& n : names)
    if (auto st = expandNameLazily(n, given, opts); !st) return std::unexpected(st.error());
  std::shared_ptr<const InputList> list;
  if (!listPath.empty()) {
    auto l = InputList::open(listPath);
    if (!l) return std::unexpected(l.error());
    list = std::move(*l);
  }
  ExpandFunc expand = [opts](const std::string& name, NamedInputs& into) {
    return expandNameLazily(name, into, opts);
  };
  return std::make_unique<DocumentInputs>(
      std::make_unique<Impl>(std::move(given), std::move(list), shard, std::move(expand)));
}

Result<std::optional<BatchInput>> DocumentInputs::Next() { return impl_->next(); }
const Document* DocumentInputs::Peek() { return impl_->peek(); }
void DocumentInputs::Stop() { impl_->stop(); }
Result<std::optional<std::size_t>> DocumentInputs::Count() const { return impl_->count(); }

}  // namespace zelvora
