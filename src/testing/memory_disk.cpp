// Every node lives in one map keyed by its normalised absolute path; each
// directory also keeps its children's names in creation order, which is the
// order ListDir returns. Open handles hold the node itself, so a file that is
// removed or renamed while open stays readable, as on POSIX. The errno
// values are those the real disk gives for the same situation.
#include "testing/memory_disk.h"

#include <cerrno>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "platform/access_acl.h"

namespace dorvane {
namespace {

// Where the entry stands that the group permission bits stand for: the
// mask, or without one the owning group's entry (entries.size(): neither).
size_t GroupClassEntry(const std::vector<AclEntry>& entries) {
  // A mask wins wherever it stands, so the loop returns at once for it but only remembers the
  // owning group's entry until all entries have been seen.
  size_t group = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].Tag == kAclMask) return i;
    if (entries[i].Tag == kAclGroupObj) group = i;
  }
  return group;
}

// The three bits of mode that the entry at i of entries stands for, or -1
// for a named entry (which a mode does not set).
int ModeBitsFor(const std::vector<AclEntry>& entries, size_t i, uint32_t mode) {
  // For mode 0640 the owner entry gets 6, the group class entry 4 and the other entry 0. When
  // there is a mask, the owning group's own entry is not the group class and falls through to -1,
  // so a mode change leaves it alone.
  if (entries[i].Tag == kAclUserObj) return static_cast<int>((mode >> 6) & 07);
  if (i == GroupClassEntry(entries)) return static_cast<int>((mode >> 3) & 07);
  if (entries[i].Tag == kAclOther) return static_cast<int>(mode & 07);
  return -1;
}

// Sets the owner, group class and other entries of an ACL to the bits of
// mode, as chmod does (or, limit true, to no more than them, as a create
// does with an inherited ACL).
void ApplyMode(uint32_t mode, bool limit, std::vector<AclEntry>* entries) {
  for (size_t i = 0; i < entries->size(); ++i) {
    const int bits = ModeBitsFor(*entries, i, mode);
    if (bits < 0) continue;
    uint16_t& perm = (*entries)[i].Perm;
    // With limit, an inherited 7 under create mode 0640 becomes 4 in the group class (7 & 4); an
    // inherited 0 stays 0, where a plain chmod would raise it to 4.
    perm = static_cast<uint16_t>(limit ? perm & bits : bits);
  }
}

// The permission bits an ACL stands for, with the other bits of mode.
uint32_t ModeOf(const std::vector<AclEntry>& entries, uint32_t mode) {
  // The set-id and sticky bits have no ACL entry, so they are carried over from mode; the lower
  // nine bits come from the entries alone. Owner 6, owning group 4, mask 6 and other 0 give 0660:
  // the mask shows in the group bits, not the owning group's 4.
  uint32_t bits = mode & 07000;
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t perm = entries[i].Perm & 07u;
    if (entries[i].Tag == kAclUserObj) bits |= perm << 6;
    if (i == GroupClassEntry(entries)) bits |= perm << 3;
    if (entries[i].Tag == kAclOther) bits |= perm;
  }
  return bits;
}

// True when an ACL holds more than the permission bits can say: a named
// user or group, or a mask.
bool Extended(const std::vector<AclEntry>& entries) {
  for (const AclEntry& entry : entries) {
    if (entry.Tag == kAclUser || entry.Tag == kAclGroup ||
        entry.Tag == kAclMask) {
      return true;
    }
  }
  return false;
}

// Expects a normalised path: "/a/b" gives "/a", "/a" gives "/", and "/" gives itself, so a loop
// that climbs with this must stop at "/".
std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

// The root gives an empty name.
std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// True when an absolute path needs no normalising: no empty, "." or ".."
// components and no trailing slash (the common case, kept fast).
bool IsNormal(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  size_t start = 1;
  for (;;) {
    size_t end = path.find('/', start);
    // A trailing slash shows up as an empty last component: in "/a/" start reaches 3, the path's
    // size, so len is 0 and the path is not normal.
    size_t len = (end == std::string::npos ? path.size() : end) - start;
    if (len == 0) return false;
    if (len == 1 && path[start] == '.') return false;
    if (len == 2 && path[start] == '.' && path[start + 1] == '.') return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

// The root is put into the map directly, without Link, as it has no parent to list it. AddDir's
// recursion and MissingError's climb both rely on finding it.
MemoryDisk::MemoryDisk() {
  auto root = std::make_shared<Node>();
  root->IsDir = true;
  root->Mode = 0755;
  root->Inode = next_inode_++;
  root->MtimeNs = root->CtimeNs = clock_++;
  nodes_["/"] = root;
}

// Works on the text alone, which is enough because this disk has no symbolic links. With cwd_
// "/home", "x/../y" becomes "/home/y". The result is the form of the keys in nodes_, so every path
// must pass through here before a lookup.
std::string MemoryDisk::Normalize(const std::string& path) const {
  if (IsNormal(path)) return path;
  std::string full =
      (!path.empty() && path[0] == '/') ? path : cwd_ + "/" + path;
  // The parts are views into full, which therefore has to stay unchanged until out is built.
  std::vector<std::string_view> parts;
  std::string_view rest(full);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root is dropped, as on POSIX: "/../a" is "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return "/";
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

// Takes a normalised path and returns null when nothing has that name. The pointer does not own
// the node: it is good only while a map entry or an open handle keeps the node alive.
MemoryDisk::Node* MemoryDisk::Find(const std::string& path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : it->second.get();
}

// Climbs to the nearest ancestor that exists, which decides the errno. For "/a/b/c", a file at
// "/a/b" gives ENOTDIR, while a directory there, or only "/a" existing as a directory, gives
// ENOENT.
int MemoryDisk::MissingError(const std::string& path) const {
  std::string up = path;
  while (up != "/") {
    up = Parent(up);
    if (Node* node = Find(up)) return node->IsDir ? ENOENT : ENOTDIR;
  }
  return ENOENT;
}

// The caller must have checked that the parent exists and is a directory, and that path is not yet
// in the map; otherwise the parent would be a null pointer or would list the name twice. Order and
// nodes_ change together here and in Unlink, which keeps ListDir in step with the lookups.
void MemoryDisk::Link(const std::string& path, std::shared_ptr<Node> node) {
  Find(Parent(path))->Order.push_back(BaseName(path));
  nodes_[path] = std::move(node);
}

// Looks from the newest name back: the name removed is most often one just
// made (a rewrite's temporary), so a large directory costs no scan.
void MemoryDisk::Unlink(const std::string& path) {
  std::vector<std::string>& order = Find(Parent(path))->Order;
  std::string name = BaseName(path);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (*it == name) {
      // A reverse iterator's base() is one place past its element, so the next one's base() is the
      // element itself. The iterators are invalid after the erase, hence the break.
      order.erase(std::next(it).base());
      break;
    }
  }
  // Drops only this name's hold on the node; another hard link or an open handle keeps it alive.
  nodes_.erase(path);
}

// Clears the lease on every handle of the node, whatever name it was opened under. Nobody is told:
// the holder learns of it when it asks GetLease.
void MemoryDisk::BreakLeases(const Node* node) {
  for (auto& [handle, file] : open_) {
    if (file.Target.get() == node) file.Granted = Lease::kNone;
  }
}

// Steps the clock before reading it, so two changes in a row get different times even when no real
// time passes. With content false only the change time moves, as for a mode, owner, attribute or
// name change.
void MemoryDisk::Touch(Node* node, bool content) {
  ++clock_;
  if (content) node->MtimeNs = clock_;
  node->CtimeNs = clock_;
}

// Plays a writer in another program. Opening breaks the leases, and the raised WritersElsewhere
// makes SetLease answer EAGAIN until CloseElsewhere. The token comes from the same counter as the
// handles but is kept in elsewhere_, so the handle calls answer EBADF for it. A missing file or a
// directory gives -1.
int MemoryDisk::OpenElsewhere(const std::string& path) {
  const Guard guard(mutex_);
  auto it = nodes_.find(Normalize(path));
  if (it == nodes_.end() || it->second->IsDir) return -1;
  BreakLeases(it->second.get());
  ++it->second->WritersElsewhere;
  const int token = next_handle_++;
  elsewhere_[token] = it->second;
  return token;
}

void MemoryDisk::WriteElsewhere(int token, const std::string& bytes) {
  const Guard guard(mutex_);
  auto it = elsewhere_.find(token);
  if (it == elsewhere_.end()) return;
  // Goes to the node the token holds, so the write lands in the same file even after a rename or a
  // removal. It always adds at the end.
  it->second->Data += bytes;
  Touch(it->second.get(), true);
}

void MemoryDisk::CloseElsewhere(int token) {
  const Guard guard(mutex_);
  auto it = elsewhere_.find(token);
  // An unknown or already closed token is ignored, so closing twice does not lower the count of
  // writers twice.
  if (it == elsewhere_.end()) return;
  --it->second->WritersElsewhere;
  elsewhere_.erase(it);
}

void MemoryDisk::LockElsewhere(const std::string& path) {
  const Guard guard(mutex_);
  // Lock treats 0 as free and the holder's own handle as a repeat; -1 is neither, so Lock answers
  // EWOULDBLOCK, and Close does not clear it since it compares with the closed handle.
  if (Node* node = Find(Normalize(path))) node->LockHolder = -1;
}

// Device is the same for all nodes, so the inode alone tells files apart; hard links share a node
// and so report the same one.
void MemoryDisk::Fill(const Node& node, FileStatus* status) const {
  status->Kind = node.IsDir ? FileKind::kDirectory : FileKind::kRegular;
  status->Size = static_cast<int64_t>(node.Data.size());
  status->Device = 1;
  status->Inode = node.Inode;
  status->MtimeNs = node.MtimeNs;
  status->CtimeNs = node.CtimeNs;
  status->Mode = node.Mode;
  status->Uid = node.Uid;
  status->Gid = node.Gid;
}

void MemoryDisk::AddDir(const std::string& path) {
  const Guard guard(mutex_);
  std::string p = Normalize(path);
  if (Node* node = Find(p)) {
    if (!node->IsDir) throw std::invalid_argument("not a directory: " + p);
    return;
  }
  // Makes the missing parents first, since Link needs the parent in place. The recursion ends at
  // the latest at the root. It takes the guard again while this call holds it, so mutex_ has to be
  // one that the same thread can lock twice.
  AddDir(Parent(p));
  auto node = std::make_shared<Node>();
  node->IsDir = true;
  node->Mode = 0755;
  node->Inode = next_inode_++;
  node->MtimeNs = node->CtimeNs = clock_++;
  Link(p, std::move(node));
}

void MemoryDisk::AddFile(const std::string& path, const std::string& contents,
                         uint32_t mode) {
  const Guard guard(mutex_);
  std::string p = Normalize(path);
  // An existing file is changed in place: its inode, owner, attributes and open handles stay, and
  // the handles see the new contents.
  if (Node* node = Find(p)) {
    if (node->IsDir) throw std::invalid_argument("a directory: " + p);
    node->Data = contents;
    node->Mode = mode & 07777;
    node->MtimeNs = node->CtimeNs = clock_++;
    return;
  }
  AddDir(Parent(p));
  auto node = std::make_shared<Node>();
  node->Data = contents;
  node->Mode = mode & 07777;
  node->Inode = next_inode_++;
  node->MtimeNs = node->CtimeNs = clock_++;
  Link(p, std::move(node));
}

// Afterwards both names hold one node, so contents, mode, attributes, leases and the lock are
// shared. A directory is refused with EPERM, as link() does. Only the change time moves.
int MemoryDisk::AddHardLink(const std::string& existing,
                            const std::string& link) {
  const Guard guard(mutex_);
  const std::string from = Normalize(existing);
  const std::string to = Normalize(link);
  auto it = nodes_.find(from);
  if (it == nodes_.end()) return MissingError(from);
  if (it->second->IsDir) return EPERM;
  if (Find(to) != nullptr) return EEXIST;
  Node* parent = Find(Parent(to));
  if (parent == nullptr) return MissingError(Parent(to));
  if (!parent->IsDir) return ENOTDIR;
  std::shared_ptr<Node> node = it->second;
  Link(to, node);
  Touch(node.get(), false);
  return 0;
}

// On false, for a missing path or a directory, contents is left as it was.
bool MemoryDisk::FileContents(const std::string& path,
                              std::string* contents) const {
  const Guard guard(mutex_);
  Node* node = Find(Normalize(path));
  if (node == nullptr || node->IsDir) return false;
  *contents = node->Data;
  return true;
}

void MemoryDisk::SetCwd(const std::string& path) {
  const Guard guard(mutex_);
  // A relative path is taken from the previous current directory, because Normalize still reads
  // the old cwd_.
  cwd_ = Normalize(path);
}

std::map<std::string, std::string> MemoryDisk::Snapshot() const {
  const Guard guard(mutex_);
  std::map<std::string, std::string> files;
  for (const auto& [path, node] : nodes_) {
    // A file with two hard links appears under both names; a removed file that is still open does
    // not appear.
    if (!node->IsDir) files[path] = node->Data;
  }
  return files;
}

int MemoryDisk::Stat(const std::string& path, FileStatus* status) {
  const Guard guard(mutex_);
  std::string p = Normalize(path);
  Node* node = Find(p);
  if (node == nullptr) return MissingError(p);
  Fill(*node, status);
  return 0;
}

int MemoryDisk::StatFollow(const std::string& path, FileStatus* status) {
  const Guard guard(mutex_);
  return Stat(path, status);  // there are no links
}

int MemoryDisk::ListDir(const std::string& path,
                        std::vector<std::string>* names) {
  const Guard guard(mutex_);
  // Emptied before the checks, so a failed call leaves no names from an earlier one.
  names->clear();
  std::string p = Normalize(path);
  Node* node = Find(p);
  if (node == nullptr) return MissingError(p);
  if (!node->IsDir) return ENOTDIR;
  *names = node->Order;
  return 0;
}

int MemoryDisk::Open(const std::string& path, OpenMode mode,
                     uint32_t create_mode, int* handle) {
  const Guard guard(mutex_);
  std::string p = Normalize(path);
  OpenFile file;
  // Appending to a missing file takes the creating branch below. Append has to be remembered in
  // file here, since mode no longer says so afterwards.
  if (mode == OpenMode::kAppend && Find(p) == nullptr) {
    mode = OpenMode::kCreateNew;  // created when missing
    file.Append = true;
  }
  if (mode == OpenMode::kCreateNew) {
    if (Find(p) != nullptr) return EEXIST;
    std::string parent_path = Parent(p);
    Node* parent = Find(parent_path);
    if (parent == nullptr) return MissingError(parent_path);
    if (!parent->IsDir) return ENOTDIR;
    auto node = std::make_shared<Node>();
    node->Mode = create_mode & 07777;
    // A default ACL becomes the new file's access ACL, within create_mode.
    std::vector<AclEntry> inherited;
    auto dacl = parent->Attributes.find(kDefaultAclAttribute);
    if (dacl != parent->Attributes.end() &&
        DecodeAcl(dacl->second, &inherited)) {
      // The order matters: the entries are limited first and the mode is then read back from them,
      // so that mode and ACL agree. A group class entry of 7 with create mode 0640 becomes 4, and
      // the file's group bits are 4 as well.
      ApplyMode(create_mode, true, &inherited);
      node->Mode = ModeOf(inherited, create_mode);
      // An ACL that says no more than the mode is not stored, so AccessAcl reports none for such a
      // file.
      if (Extended(inherited)) {
        node->Attributes[kAccessAclAttribute] = EncodeAcl(inherited);
      }
    }
    node->Inode = next_inode_++;
    node->MtimeNs = node->CtimeNs = clock_++;
    // The handle takes its share of the node before Link is given the pointer.
    file.Target = node;
    file.Writable = true;
    Link(p, std::move(node));
  } else {
    auto it = nodes_.find(p);
    if (it == nodes_.end()) return MissingError(p);
    // A directory opens only with kReadShared, which gives a handle that Sync and StatOpen accept
    // but Write refuses.
    if (it->second->IsDir && mode != OpenMode::kReadShared) return EISDIR;
    if (mode == OpenMode::kReadWrite && (it->second->Mode & 0222) == 0) {
      return EACCES;  // the read-only attribute
    }
    file.Target = it->second;
    file.Append = mode == OpenMode::kAppend;
    file.Readable = !file.Append;
    file.Writable = mode == OpenMode::kReadWrite || file.Append;
    // Opening for writing is what breaks the leases, before any byte is written. A newly made file
    // above needs no such step, as no handle could hold a lease on it yet.
    if (file.Writable) BreakLeases(it->second.get());
  }
  *handle = next_handle_++;
  open_[*handle] = std::move(file);
  return 0;
}

int MemoryDisk::StatOpen(int handle, FileStatus* status) {
  const Guard guard(mutex_);
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  // Read from the node, not from the path, so it describes the opened file even after its name was
  // removed or given to another.
  Fill(*it->second.Target, status);
  return 0;
}

int MemoryDisk::Read(int handle, void* data, size_t size, size_t* got) {
  const Guard guard(mutex_);
  *got = 0;
  auto it = open_.find(handle);
  if (it == open_.end() || !it->second.Readable) return EBADF;
  OpenFile& file = it->second;
  const std::string& bytes = file.Target->Data;
  // At the end the call succeeds with *got 0. The test also covers a position beyond the end, left
  // when AddFile put in shorter contents: copy would throw for it.
  if (file.Pos < bytes.size()) {
    *got = bytes.copy(static_cast<char*>(data), size, file.Pos);
    file.Pos += *got;
  }
  return 0;
}

int MemoryDisk::Write(int handle, const void* data, size_t size,
                      size_t* written) {
  const Guard guard(mutex_);
  *written = 0;
  auto it = open_.find(handle);
  if (it == open_.end() || !it->second.Writable) return EBADF;
  OpenFile& file = it->second;
  std::string& bytes = file.Target->Data;
  // The end is looked up at each write, as with O_APPEND, so bytes that WriteElsewhere added in
  // between are not overwritten.
  if (file.Append) file.Pos = bytes.size();
  // Grows the file just enough: 3 bytes at position 4 of a 5-byte file make it 7, overwriting one
  // old byte. A gap before the position is filled with zero bytes. No lease is looked at, since
  // Open broke them and SetLease grants none while a writable handle is open.
  if (bytes.size() < file.Pos + size) bytes.resize(file.Pos + size);
  bytes.replace(file.Pos, size, static_cast<const char*>(data), size);
  file.Pos += size;
  Touch(file.Target.get(), true);
  *written = size;
  return 0;
}

int MemoryDisk::Sync(int handle) {
  const Guard guard(mutex_);
  // Writes reach the node at once, so there is nothing to flush and only the handle is checked.
  return open_.count(handle) != 0 ? 0 : EBADF;
}

int MemoryDisk::SetMode(int handle, uint32_t mode) {
  const Guard guard(mutex_);
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  Node* node = it->second.Target.get();
  node->Mode = mode & 07777;
  auto acl = node->Attributes.find(kAccessAclAttribute);
  std::vector<AclEntry> entries;
  // A stored ACL has to follow the mode, or the two would disagree. With a mask, mode 0640 sets
  // the mask to 4 and leaves the owning group's entry as it is. An attribute that does not decode
  // stays untouched.
  if (acl != node->Attributes.end() && DecodeAcl(acl->second, &entries)) {
    ApplyMode(mode, false, &entries);
    acl->second = EncodeAcl(entries);
  }
  Touch(node, false);
  return 0;
}

int MemoryDisk::SetOwner(int handle, uint32_t uid, uint32_t gid) {
  const Guard guard(mutex_);
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  // kKeepId leaves that id as it is, so the owner or the group can be changed alone.
  if (uid != kKeepId) it->second.Target->Uid = uid;
  if (gid != kKeepId) it->second.Target->Gid = gid;
  Touch(it->second.Target.get(), false);
  return 0;
}

int MemoryDisk::Close(int handle) {
  const Guard guard(mutex_);
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  // The lock ends with the handle that holds it; closing another handle of the same file keeps it.
  // The lease needs no step, as it is stored in the entry erased below.
  if (it->second.Target->LockHolder == handle)
    it->second.Target->LockHolder = 0;
  open_.erase(it);
  return 0;
}

int MemoryDisk::CheckWritable(int handle) {
  const Guard guard(mutex_);
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  if ((it->second.Target->Mode & 0222) == 0) return EACCES;
  return read_only_mount_ ? EROFS : 0;
}

int MemoryDisk::SetLease(int handle, Lease lease) {
  const Guard guard(mutex_);
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  // Stands for a file system that offers no leases; even giving one up is then refused.
  if (!leases_) return EINVAL;
  OpenFile& file = it->second;
  if (lease == Lease::kNone) {
    file.Granted = Lease::kNone;
    return 0;
  }
  // Grants a read lease only, and only on a handle that cannot write. EAGAIN is also the answer
  // while anyone has the file open for writing: a program elsewhere, or a handle of this disk
  // under any of the file's names.
  if (lease != Lease::kRead || file.Writable) return EAGAIN;
  if (file.Target->WritersElsewhere > 0) return EAGAIN;
  for (const auto& [other, open] : open_) {
    if (open.Target == file.Target && open.Writable) return EAGAIN;
  }
  file.Granted = Lease::kRead;
  return 0;
}

int MemoryDisk::GetLease(int handle, Lease* lease) {
  const Guard guard(mutex_);
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  *lease = it->second.Granted;
  return 0;
}

// Does not wait. The lock belongs to the handle, so a second handle of the same file is refused,
// while locking again through the holder succeeds and changes nothing.
int MemoryDisk::Lock(int handle) {
  const Guard guard(mutex_);
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  Node* node = it->second.Target.get();
  if (node->LockHolder != 0 && node->LockHolder != handle) {
    return EWOULDBLOCK;
  }
  node->LockHolder = handle;
  return 0;
}

// Leaves the handle's own position alone, so it can be mixed with Read. An offset at or past the
// end succeeds with *got 0.
int MemoryDisk::ReadAt(int handle, int64_t offset, void* data, size_t size,
                       size_t* got) {
  const Guard guard(mutex_);
  *got = 0;
  auto it = open_.find(handle);
  if (it == open_.end() || !it->second.Readable || offset < 0) return EBADF;
  const std::string& bytes = it->second.Target->Data;
  if (static_cast<size_t>(offset) < bytes.size()) {
    *got =
        bytes.copy(static_cast<char*>(data), size, static_cast<size_t>(offset));
  }
  return 0;
}

int MemoryDisk::Exchange(const std::string& a, const std::string& b) {
  const Guard guard(mutex_);
  if (!exchange_) return EINVAL;
  std::string pa = Normalize(a);
  std::string pb = Normalize(b);
  auto ia = nodes_.find(pa);
  if (ia == nodes_.end()) return MissingError(pa);
  auto ib = nodes_.find(pb);
  if (ib == nodes_.end()) return MissingError(pb);
  if (ia->second->IsDir || ib->second->IsDir) return EINVAL;
  // Swaps what the two names point to and leaves the names where they are, so neither directory's
  // order changes. Open handles stay with their node and so now belong to the other name.
  std::swap(ia->second, ib->second);
  Touch(ia->second.get(), false);
  Touch(ib->second.get(), false);
  return 0;
}

int MemoryDisk::AccessAcl(const std::string& path, std::string* acl) {
  return AclOf(path, kAccessAclAttribute, acl);
}

int MemoryDisk::DefaultAcl(const std::string& path, std::string* acl) {
  return AclOf(path, kDefaultAclAttribute, acl);
}

// A file without the attribute succeeds with an empty acl, so the caller tells "no ACL" from "no
// file" by the result.
int MemoryDisk::AclOf(const std::string& path, const char* name,
                      std::string* acl) const {
  const Guard guard(mutex_);
  acl->clear();
  const std::string p = Normalize(path);
  const Node* node = Find(p);
  if (node == nullptr) return MissingError(p);
  auto it = node->Attributes.find(name);
  if (it != node->Attributes.end()) *acl = it->second;
  return 0;
}

void MemoryDisk::SetDefaultAcl(const std::string& path,
                               const std::string& acl) {
  const Guard guard(mutex_);
  const std::string p = Normalize(path);
  // Makes the directory if it is missing, and throws for a file, so the Find below cannot return
  // null. The value is stored undecoded; one that does not decode is ignored when Open creates a
  // file there.
  AddDir(p);
  Find(p)->Attributes[kDefaultAclAttribute] = acl;
}

int MemoryDisk::CheckAccess(const std::string& path, AccessWanted wanted) {
  const Guard guard(mutex_);
  const std::string p = Normalize(path);
  const Node* node = Find(p);
  if (node == nullptr) return MissingError(p);
  // The mount is tested before the mode, so a read-only mount gives EROFS whatever the permission
  // bits are. Any write bit is enough, as no user is compared.
  if (read_only_mount_) return EROFS;
  if ((node->Mode & 0222) == 0) return EACCES;
  // Creating in a directory needs search permission besides: mode 0755 passes, 0644 is refused.
  if (wanted == AccessWanted::kCreateIn && (node->Mode & 0111) == 0) {
    return EACCES;
  }
  return 0;
}

int MemoryDisk::Rename(const std::string& from, const std::string& to) {
  const Guard guard(mutex_);
  std::string f = Normalize(from);
  std::string t = Normalize(to);
  auto src_it = nodes_.find(f);
  if (src_it == nodes_.end()) return MissingError(f);
  if (f == "/" || t == "/") return EBUSY;
  std::string t_parent = Parent(t);
  Node* parent = Find(t_parent);
  if (parent == nullptr) return MissingError(t_parent);
  if (!parent->IsDir) return ENOTDIR;
  if (f == t) return 0;
  // Holds the node through the steps below, where its old map entry goes away.
  std::shared_ptr<Node> src = src_it->second;
  Node* dst = Find(t);
  // Two names of one file: nothing to do.
  if (dst == src.get()) return 0;
  if (src->IsDir) {
    // A directory cannot move below itself: "/a" to "/a/b" is refused. The slash in the comparison
    // keeps "/ab" allowed.
    if (t.compare(0, f.size() + 1, f + "/") == 0) return EINVAL;
    if (dst != nullptr && !dst->IsDir) return ENOTDIR;
    if (dst != nullptr && !dst->Order.empty()) return ENOTEMPTY;
  } else if (dst != nullptr && dst->IsDir) {
    return EISDIR;
  }
  if (src->IsDir) {  // move the subtree's keys along
    // The keys are full paths, so everything below the directory needs a new one: moving "/a" to
    // "/c" turns "/a/x" into "/c/x". The sorted map keeps these keys together. They are collected
    // first and put back after the loop, so it never meets a key it has just made. The lists of
    // children hold bare names and need no change.
    std::string prefix = f + "/";
    std::vector<std::pair<std::string, std::shared_ptr<Node>>> moved;
    for (auto it = nodes_.lower_bound(prefix);
         it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         it = nodes_.erase(it)) {
      moved.emplace_back(t + it->first.substr(f.size()), it->second);
    }
    for (auto& [path, node] : moved) nodes_[path] = std::move(node);
  }
  // The replaced node loses this name but lives on for handles that have it open. A replaced
  // directory is known to be empty here, so no keys are left behind below it.
  if (dst != nullptr) {
    nodes_[t] = src;  // keeps the target's place in its directory
  } else {
    Link(t, src);
  }
  Unlink(f);
  Touch(src.get(), false);
  return 0;
}

int MemoryDisk::RenameNew(const std::string& from, const std::string& to) {
  const Guard guard(mutex_);
  if (Find(Normalize(from)) == nullptr) return MissingError(Normalize(from));
  // The check and the rename run under one guard, so no other thread can create the target in
  // between. Renaming a file to its own name gives EEXIST here, while Rename accepts it.
  if (Find(Normalize(to)) != nullptr) return EEXIST;
  return Rename(from, to);
}

int MemoryDisk::GetAttributes(int handle, std::vector<FileAttribute>* attrs) {
  const Guard guard(mutex_);
  attrs->clear();
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  for (const auto& [name, value] : it->second.Target->Attributes) {
    if (name == kDefaultAclAttribute) continue;  // a directory's
    attrs->push_back(FileAttribute{name, value});
  }
  return 0;
}

int MemoryDisk::SetAttribute(int handle, const FileAttribute& attr) {
  const Guard guard(mutex_);
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  Node* node = it->second.Target.get();
  node->Attributes[attr.Name] = attr.Value;
  std::vector<AclEntry> entries;
  if (attr.Name == kAccessAclAttribute && DecodeAcl(attr.Value, &entries)) {
    // An access ACL also sets the permission bits, the reverse of what SetMode does. One with no
    // named entry or mask is then fully expressed by the mode, and its attribute is dropped again.
    // Any other attribute, or an ACL that does not decode, is just stored.
    node->Mode = ModeOf(entries, node->Mode);
    if (!Extended(entries)) node->Attributes.erase(attr.Name);
  }
  Touch(node, false);
  return 0;
}

int MemoryDisk::RemoveAttribute(int handle, const std::string& name) {
  const Guard guard(mutex_);
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  Node* node = it->second.Target.get();
  // The mode is not changed, even when the access ACL goes: its bits stay as the ACL last set
  // them.
  if (node->Attributes.erase(name) == 0) return ENODATA;
  Touch(node, false);
  return 0;
}

int MemoryDisk::Remove(const std::string& path) {
  const Guard guard(mutex_);
  std::string p = Normalize(path);
  Node* node = Find(p);
  if (node == nullptr) return MissingError(p);
  if (node->IsDir) return EISDIR;
  // Only the name goes. Handles still open on the file can go on reading and writing it, and its
  // other hard links remain.
  Unlink(p);
  return 0;
}

int MemoryDisk::SyncDir(const std::string& path) {
  const Guard guard(mutex_);
  std::string p = Normalize(path);
  Node* node = Find(p);
  if (node == nullptr) return MissingError(p);
  return node->IsDir ? 0 : ENOTDIR;
}

int MemoryDisk::CurrentDir(std::string* path) {
  const Guard guard(mutex_);
  *path = cwd_;
  return 0;
}

// Without links the normalised path is already the real one; only its existence is left to check.
// On failure resolved is not written.
int MemoryDisk::RealPath(const std::string& path, std::string* resolved) {
  const Guard guard(mutex_);
  std::string p = Normalize(path);
  if (Find(p) == nullptr) return MissingError(p);
  *resolved = p;
  return 0;
}

}  // namespace dorvane
