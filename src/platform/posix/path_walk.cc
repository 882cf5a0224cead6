#include "platform/posix/path_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/posix/posix_io.h"

namespace addline {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

// A descriptor that stands for a name and opens nothing: no device is ever
// opened, no FIFO waited on, and a link is the link itself.
constexpr int kNameOnly = O_PATH | O_NOFOLLOW | O_CLOEXEC;

std::string Join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string OwnerOf(const struct stat& status) {
  return status.st_uid == 0 ? std::string("the superuser")
                            : "user " + std::to_string(status.st_uid);
}

bool OwnedBySuperuserOrCaller(const struct stat& status) {
  return status.st_uid == 0 || status.st_uid == geteuid();
}

// Whether `rest` holds no component but "." ones.
bool NothingLeftIn(std::string_view rest) {
  size_t at = 0;
  while (at < rest.size()) {
    const size_t begin = rest.find_first_not_of('/', at);
    if (begin == std::string_view::npos) return true;
    const size_t end = std::min(rest.find('/', begin), rest.size());
    if (rest.substr(begin, end - begin) != ".") return false;
    at = end;
  }
  return true;
}

// The text of the link that the O_PATH descriptor `fd` stands for.
SysError ReadLink(int fd, std::string* text) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlinkat(fd, "", buffer.data(), buffer.size());
    if (n < 0) return LastErrno();
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      break;
    }
    if (buffer.size() >= 65536) return ENAMETOOLONG;
    buffer.resize(buffer.size() * 2);
  }
  // An empty link leads nowhere, as the kernel has it.
  if (buffer.empty()) return ENOENT;
  *text = std::move(buffer);
  return 0;
}

// One walk: the directories it went down through to where it is, each with
// the path it was entered by, and what its next step comes from (that
// directory, or the link it has just read). The path of where the walk is
// comes from that stack, never from the text of the path: a ".." leads
// back to the directory below the top, and only when the directory that
// ".." names now is that one; a directory moved away from under the walk
// fails the walk instead (ErrorCode(kChanged)), however much of the path
// the walk has taken.
class Walk {
 public:
  Walk(const WalkRule& rule, std::vector<WalkedDirectory>* chain)
      : rule_(rule), chain_(chain) {}

  SysError StartAtRoot() { return EnterRoot(); }

  SysError StartAtWorkingDirectory() {
    UniqueFd here(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (here.get() < 0) return LastErrno();
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0),
                                                    &std::free);
    if (cwd == nullptr) return LastErrno();
    if (cwd.get()[0] != '/') return ENOENT;  // not reachable from "/"
    struct stat status;
    if (fstat(here.get(), &status) != 0) return LastErrno();
    EnterDirectory(std::move(here), status, cwd.get());
    return 0;
  }

  // In the directory of `link`, whose entry is a symbolic link, which the
  // next step comes from.
  SysError StartAtLink(const WalkEnd& link, std::string* rest,
                       std::string* unsafeStep) {
    UniqueFd dir(fcntl(link.dir.get(), F_DUPFD_CLOEXEC, 0));
    if (dir.get() < 0) return LastErrno();
    EnterDirectory(std::move(dir), link.dirStatus, link.dirPath);
    // The way to the link's directory was judged by the walk that found it.
    judgeWay_ = false;
    linkAtEnd_ = true;
    NoteLastName(link.entryStatus);
    const SysError error =
        TakeLink(link.entry.get(), link.entryStatus, link.Path(), rest);
    if (error == ENOLINK) *unsafeStep = unsafe_;
    return error;
  }

  SysError Run(std::string rest, WalkEnd* end, std::string* unsafeStep) {
    for (;;) {
      const size_t begin = rest.find_first_not_of('/');
      if (begin == std::string::npos) return EndAtDirectory(end);
      const size_t stop = std::min(rest.find('/', begin), rest.size());
      const std::string name = rest.substr(begin, stop - begin);
      rest.erase(0, stop);
      const bool last = NothingLeftIn(rest);
      // "name/" names a directory, or what a link there leads to.
      const bool slashAfter = rest.find('/') != std::string::npos;
      if (name == ".") continue;
      if (name == "..") {
        if (const SysError error = StepUp(unsafeStep)) return error;
        continue;
      }
      if (name.size() > 255) return ENAMETOOLONG;
      UniqueFd child(openat(cur_.get(), name.c_str(), kNameOnly));
      if (child.get() < 0) {
        const SysError error = LastErrno();
        if (error == ENOENT && last && !slashAfter && rule_.freeNameAllowed &&
            rule_.goal == WalkGoal::kFile && !linkAtEnd_) {
          return EndAt(name, UniqueFd(), {}, end);
        }
        return error;
      }
      struct stat status;
      if (fstat(child.get(), &status) != 0) return LastErrno();
      const std::string childPath = Join(here().path, name);
      if (!MayLeadTo(from_, status)) {
        *unsafeStep = Unsafe(childPath, status);
        return ENOLINK;
      }
      if (S_ISLNK(status.st_mode)) {
        if (last && !slashAfter && !rule_.followLastLink &&
            rule_.goal == WalkGoal::kFile) {
          return EndAt(name, std::move(child), status, end);
        }
        if (last) linkAtEnd_ = true;
        if (last && !slashAfter) NoteLastName(status);
        bool entered = false;
        if (const SysError error =
                EnterProcLink(name, child.get(), status, childPath, &entered)) {
          if (error == ENOLINK) *unsafeStep = unsafe_;
          return error;
        }
        if (entered) continue;
        std::string target;
        if (const SysError error =
                TakeLink(child.get(), status, childPath, &target)) {
          if (error == ENOLINK) *unsafeStep = unsafe_;
          return error;
        }
        rest = target + rest;
        continue;
      }
      if (S_ISDIR(status.st_mode)) {
        EnterDirectory(std::move(child), status, childPath);
        continue;
      }
      if (!last || slashAfter || rule_.goal == WalkGoal::kDirectory) {
        return ENOTDIR;
      }
      if (!S_ISREG(status.st_mode)) return kNotRegularFile;
      return EndAt(name, std::move(child), status, end);
    }
  }

 private:
  const WalkedDirectory& here() const { return stack_.back(); }

  // Notes what the path's last name leads through in the directory the
  // walk is in: a link there, or the end.
  void NoteLastName(const struct stat& status) {
    if (!MayCreateOver(here().status, status)) mayBePlanted_ = true;
  }

  void EnterDirectory(UniqueFd dir, const struct stat& status,
                      const std::string& path) {
    cur_ = std::move(dir);
    stack_.push_back({path, status});
    from_ = status;
    fromWhat_ = "the directory " + path;
    // Every later "/" is reached by a step that the rule judges.
    started_ = true;
  }

  SysError EnterRoot() {
    UniqueFd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return LastErrno();
    struct stat status;
    if (fstat(root.get(), &status) != 0) return LastErrno();
    if (started_ && !MayLeadTo(from_, status)) {
      unsafe_ = Unsafe("/", status);
      return ENOLINK;
    }
    stack_.clear();
    EnterDirectory(std::move(root), status, "/");
    return 0;
  }

  // Reads the link `fd` (at `path`, with `status`), which the next step
  // then comes from; an absolute one leads to "/" first. *rest is its text.
  SysError TakeLink(int fd, const struct stat& status, const std::string& path,
                    std::string* rest) {
    if (++links_ > kMaxLinks) return ELOOP;
    if (const SysError error = ReadLink(fd, rest)) return error;
    from_ = status;
    fromWhat_ = "the link " + path;
    if ((*rest)[0] == '/') return EnterRoot();
    return 0;
  }

  // A link of /proc, such as a process's root or working directory, leads
  // where the kernel keeps it, not where its text says: the text names the
  // place as that process sees it, which in another mount namespace or
  // under another root is somewhere else. A directory that such a link
  // (`name` of the directory the walk is in, open as `link`) leads to is
  // entered through the kernel's own lookup, under the link's path, by the
  // same rule; *entered tells whether it was. Any other link is read.
  SysError EnterProcLink(const std::string& name, int link,
                         const struct stat& status, const std::string& path,
                         bool* entered) {
    struct statfs fs;
    if (fstatfs(link, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return 0;
    UniqueFd target(
        openat(cur_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (target.get() < 0) return errno == ENOTDIR ? 0 : LastErrno();
    // Still the link that was looked at; /proc's names are not moved.
    struct stat now;
    struct stat reached;
    if (fstatat(cur_.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstat(target.get(), &reached) != 0) {
      return LastErrno();
    }
    if (!SameInode(now, status)) return Env::ErrorCode(ErrorKind::kChanged);
    if (++links_ > kMaxLinks) return ELOOP;
    from_ = status;
    fromWhat_ = "the link " + path;
    if (!MayLeadTo(from_, reached)) {
      unsafe_ = Unsafe("the directory it names", reached);
      return ENOLINK;
    }
    EnterDirectory(std::move(target), reached, path);
    *entered = true;
    return 0;
  }

  // A walk that started below "/" (in the working directory, or at a
  // link's directory) knows the directories above its start only by the
  // start's path: they are found by that path, each by its name in the one
  // before, and the last must be the start itself, or the start has moved
  // since its path was taken (ErrorCode(kChanged)). Done once, when a ".."
  // first leads above the start.
  SysError FindDirectoriesAbove() {
    const WalkedDirectory start = stack_.front();
    std::vector<WalkedDirectory> found;
    UniqueFd at(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0) return LastErrno();
    struct stat status;
    if (fstat(at.get(), &status) != 0) return LastErrno();
    found.push_back({"/", status});
    const std::string& path = start.path;
    for (size_t begin = path.find_first_not_of('/'); begin != std::string::npos;
         begin = path.find_first_not_of('/', begin)) {
      const size_t stop = std::min(path.find('/', begin), path.size());
      const std::string name = path.substr(begin, stop - begin);
      begin = stop;
      UniqueFd next(openat(at.get(), name.c_str(), kNameOnly | O_DIRECTORY));
      if (next.get() < 0) {
        const SysError error = LastErrno();
        return error == ENOENT || error == ENOTDIR || error == ELOOP
                   ? Env::ErrorCode(ErrorKind::kChanged)
                   : error;
      }
      if (fstat(next.get(), &status) != 0) return LastErrno();
      found.push_back({Join(found.back().path, name), status});
      at = std::move(next);
    }
    if (!SameInode(found.back().status, start.status)) {
      return Env::ErrorCode(ErrorKind::kChanged);
    }
    found.pop_back();
    stack_.insert(stack_.begin(), found.begin(), found.end());
    aboveStartKnown_ = true;
    return 0;
  }

  SysError StepUp(std::string* unsafeStep) {
    if (stack_.size() == 1 && here().path != "/" && !aboveStartKnown_) {
      if (const SysError error = FindDirectoriesAbove()) return error;
    }
    UniqueFd parent(openat(cur_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return LastErrno();
    struct stat status;
    if (fstat(parent.get(), &status) != 0) return LastErrno();
    // The parent of "/" is "/" itself.
    const bool atRoot = stack_.size() == 1;
    const WalkedDirectory& below = stack_[atRoot ? 0 : stack_.size() - 2];
    if (!SameInode(status, below.status)) {
      return Env::ErrorCode(ErrorKind::kChanged);
    }
    if (!MayLeadTo(from_, status)) {
      *unsafeStep = Unsafe(below.path, status);
      return ENOLINK;
    }
    if (!atRoot) stack_.pop_back();
    stack_.back().status = status;
    cur_ = std::move(parent);
    from_ = status;
    fromWhat_ = "the directory " + here().path;
    return 0;
  }

  SysError EndAtDirectory(WalkEnd* end) {
    if (rule_.goal != WalkGoal::kDirectory) return EISDIR;
    end->dir = std::move(cur_);
    end->dirStatus = here().status;
    end->dirPath = here().path;
    end->name.clear();
    end->entry.reset(-1);
    end->entryStatus = here().status;
    GiveChain();
    end->othersMayChangeWay = OthersMayChangeWay();
    return 0;
  }

  SysError EndAt(const std::string& name, UniqueFd entry,
                 const struct stat& status, WalkEnd* end) {
    if (entry.get() >= 0) NoteLastName(status);
    end->mayBePlanted = mayBePlanted_;
    end->dir = std::move(cur_);
    end->dirStatus = here().status;
    end->dirPath = here().path;
    end->name = name;
    end->entry = std::move(entry);
    end->entryStatus = status;
    GiveChain();
    end->othersMayChangeWay = OthersMayChangeWay();
    return 0;
  }

  void GiveChain() {
    if (chain_ != nullptr)
      chain_->insert(chain_->end(), stack_.begin(), stack_.end());
  }

  // Whether a user other than the superuser and the caller may change what
  // the path of where the walk is leads to: a directory from "/" down to
  // here that belongs to her, or an entry on the way that a directory which
  // others may write lets her rename. Once the walk has ended.
  bool OthersMayChangeWay() {
    if (!judgeWay_) return false;
    if (stack_.front().path != "/" && !aboveStartKnown_ &&
        FindDirectoriesAbove() != 0) {
      return true;
    }
    for (size_t i = 0; i < stack_.size(); ++i) {
      if (!OwnedBySuperuserOrCaller(stack_[i].status)) return true;
      if (i + 1 < stack_.size() &&
          OthersMayRename(stack_[i].status, stack_[i + 1].status)) {
        return true;
      }
    }
    return false;
  }

  std::string Unsafe(const std::string& to, const struct stat& status) const {
    return fromWhat_ + " of " + OwnerOf(from_) + " leads to " + to +
           ", which belongs to " + OwnerOf(status);
  }

  WalkRule rule_;
  std::vector<WalkedDirectory>* chain_;
  UniqueFd cur_;
  // From "/" (or from where the walk started) to the directory cur_ is.
  std::vector<WalkedDirectory> stack_;
  bool aboveStartKnown_ = false;
  struct stat from_ = {};
  std::string fromWhat_;
  std::string unsafe_;
  int links_ = 0;
  bool linkAtEnd_ = false;
  bool mayBePlanted_ = false;
  bool judgeWay_ = true;
  bool started_ = false;
};

}  // namespace

std::string WalkEnd::Path() const {
  return name.empty() ? dirPath : Join(dirPath, name);
}

bool MayLeadTo(const struct stat& from, const struct stat& to) {
  const uid_t caller = geteuid();
  // An ordinary caller's own files may sit in another user's directory (a
  // shared one): that user can lead her only to what she may write anyway.
  // For the superuser, whose files are the ones worth leading to, there is
  // no such exception.
  return from.st_uid == 0 || from.st_uid == caller ||
         to.st_uid == from.st_uid || (caller != 0 && to.st_uid == caller);
}

bool OthersMayRename(const struct stat& dir, const struct stat& entry) {
  return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
         ((dir.st_mode & S_ISVTX) == 0 || !OwnedBySuperuserOrCaller(entry));
}

bool MayCreateOver(const struct stat& dir, const struct stat& file) {
  return (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0 || file.st_uid == 0 ||
         file.st_uid == geteuid() || file.st_uid == dir.st_uid;
}

SysError WalkPath(const std::string& path, const WalkRule& rule, WalkEnd* end,
                  std::string* unsafeStep,
                  std::vector<WalkedDirectory>* chain) {
  return WithoutThrowing([&] {
    if (path.empty()) return ENOENT;
    Walk walk(rule, chain);
    const SysError started =
        path[0] == '/' ? walk.StartAtRoot() : walk.StartAtWorkingDirectory();
    if (started != 0) return started;
    return walk.Run(path, end, unsafeStep);
  });
}

SysError FollowLink(const WalkEnd& link, WalkEnd* target,
                    std::string* unsafeStep) {
  return WithoutThrowing([&] {
    WalkRule rule;
    rule.goal = WalkGoal::kFile;
    rule.followLastLink = true;
    rule.freeNameAllowed = false;
    Walk walk(rule, nullptr);
    std::string rest;
    if (const SysError error = walk.StartAtLink(link, &rest, unsafeStep)) {
      return error;
    }
    return walk.Run(rest, target, unsafeStep);
  });
}

SysError Reopen(int pathFd, int dirFd, const char* name, int flags,
                UniqueFd* opened) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
  opened->reset(open(self, flags | O_CLOEXEC));
  if (opened->get() >= 0) return 0;
  if (errno != ENOENT) return LastErrno();
  // No /proc: the name is opened, and must still be the file looked at.
  opened->reset(openat(dirFd, name, flags | O_NOFOLLOW | O_CLOEXEC));
  if (opened->get() < 0) return LastErrno();
  struct stat want;
  struct stat got;
  if (fstat(pathFd, &want) != 0 || fstat(opened->get(), &got) != 0) {
    return LastErrno();
  }
  if (SameInode(want, got)) return 0;
  opened->reset(-1);
  return ESTALE;
}

}  // namespace addline
