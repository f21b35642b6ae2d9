// Every call: the hook first, then the inner disk.
#include "platform/forwarding_disk.h"

namespace dorvane {

// err starts at 0, so a hook that returns true without setting it answers success. A refused call
// never writes *status, so after a refusal with 0 the caller still holds whatever it passed in.
int ForwardingDisk::Stat(const std::string& path, FileStatus* status) {
  if (int err = 0; Refuses(DiskCall::kStat, path, &err)) return err;
  return inner_->Stat(path, status);
}

int ForwardingDisk::StatFollow(const std::string& path, FileStatus* status) {
  if (int err = 0; Refuses(DiskCall::kStatFollow, path, &err)) return err;
  return inner_->StatFollow(path, status);
}

int ForwardingDisk::ListDir(const std::string& path,
                            std::vector<std::string>* names) {
  if (int err = 0; Refuses(DiskCall::kListDir, path, &err)) {
    // Names left from an earlier call would otherwise pass for this directory's listing.
    names->clear();
    return err;
  }
  return inner_->ListDir(path, names);
}

// The hook gets the path but neither mode nor create_mode, so a disk that treats reading and
// creating differently has to override Open itself. A refusal leaves *handle unwritten.
int ForwardingDisk::Open(const std::string& path, OpenMode mode,
                         uint32_t create_mode, int* handle) {
  if (int err = 0; Refuses(DiskCall::kOpen, path, &err)) return err;
  return inner_->Open(path, mode, create_mode, handle);
}

int ForwardingDisk::StatOpen(int handle, FileStatus* status) {
  if (int err = 0; RefusesOn(DiskCall::kStatOpen, handle, &err)) return err;
  return inner_->StatOpen(handle, status);
}

int ForwardingDisk::Read(int handle, void* data, size_t size, size_t* got) {
  // A refusal with 0 looks like the end of the file: InputFile::Read stops when got is 0 and
  // returns what it has so far.
  if (int err = 0; RefusesOn(DiskCall::kRead, handle, &err)) {
    *got = 0;
    return err;
  }
  return inner_->Read(handle, data, size, got);
}

int ForwardingDisk::Write(int handle, const void* data, size_t size,
                          size_t* written) {
  // Even a refusal with 0 reports no bytes taken, so a disk that pretends to write has to override
  // Write and set the count itself.
  if (int err = 0; RefusesOn(DiskCall::kWrite, handle, &err)) {
    *written = 0;
    return err;
  }
  return inner_->Write(handle, data, size, written);
}

int ForwardingDisk::Sync(int handle) {
  if (int err = 0; RefusesOn(DiskCall::kSync, handle, &err)) return err;
  return inner_->Sync(handle);
}

// Here, as in SetOwner, SetLease and SetAttribute, the hook sees the handle but not the new value;
// a disk that records or judges the value overrides the call.
int ForwardingDisk::SetMode(int handle, uint32_t mode) {
  if (int err = 0; RefusesOn(DiskCall::kSetMode, handle, &err)) return err;
  return inner_->SetMode(handle, mode);
}

int ForwardingDisk::SetOwner(int handle, uint32_t uid, uint32_t gid) {
  if (int err = 0; RefusesOn(DiskCall::kSetOwner, handle, &err)) return err;
  return inner_->SetOwner(handle, uid, gid);
}

// A descriptor is gone even when close fails: the call always reaches the
// inner disk, and a refusal is answered afterwards.
int ForwardingDisk::Close(int handle) {
  int refused_err = 0;
  // Asked before the inner close, while the handle still names an open file that the hook may look
  // up.
  const bool refused = RefusesOn(DiskCall::kClose, handle, &refused_err);
  const int err = inner_->Close(handle);
  // The refusal wins over the inner result: refused with EIO after an inner 0 gives EIO, and
  // refused with 0 after an inner EIO gives 0.
  return refused ? refused_err : err;
}

int ForwardingDisk::CheckWritable(int handle) {
  if (int err = 0; RefusesOn(DiskCall::kCheckWritable, handle, &err))
    return err;
  return inner_->CheckWritable(handle);
}

int ForwardingDisk::SetLease(int handle, Lease lease) {
  if (int err = 0; RefusesOn(DiskCall::kSetLease, handle, &err)) return err;
  return inner_->SetLease(handle, lease);
}

int ForwardingDisk::GetLease(int handle, Lease* lease) {
  if (int err = 0; RefusesOn(DiskCall::kGetLease, handle, &err)) return err;
  return inner_->GetLease(handle, lease);
}

int ForwardingDisk::Lock(int handle) {
  if (int err = 0; RefusesOn(DiskCall::kLock, handle, &err)) return err;
  return inner_->Lock(handle);
}

int ForwardingDisk::ReadAt(int handle, int64_t offset, void* data, size_t size,
                           size_t* got) {
  // Offered as kReadAt, not kRead, so a hook that refuses only kRead lets reads at an offset
  // through.
  if (int err = 0; RefusesOn(DiskCall::kReadAt, handle, &err)) {
    *got = 0;
    return err;
  }
  return inner_->ReadAt(handle, offset, data, size, got);
}

// When refused, *acl keeps its earlier text, so the result has to be checked before the string is
// used.
int ForwardingDisk::AccessAcl(const std::string& path, std::string* acl) {
  if (int err = 0; Refuses(DiskCall::kAccessAcl, path, &err)) return err;
  return inner_->AccessAcl(path, acl);
}

int ForwardingDisk::DefaultAcl(const std::string& path, std::string* acl) {
  if (int err = 0; Refuses(DiskCall::kDefaultAcl, path, &err)) return err;
  return inner_->DefaultAcl(path, acl);
}

int ForwardingDisk::CheckAccess(const std::string& path, AccessWanted wanted) {
  if (int err = 0; Refuses(DiskCall::kCheckAccess, path, &err)) return err;
  return inner_->CheckAccess(path, wanted);
}

int ForwardingDisk::Rename(const std::string& from, const std::string& to) {
  if (int err = 0; Refuses(DiskCall::kRename, from, &err)) return err;
  return inner_->Rename(from, to);
}

// Offered with the same DiskCall and argument as Rename, so a hook that counts or matches kRename
// cannot tell the two apart.
int ForwardingDisk::RenameNew(const std::string& from, const std::string& to) {
  if (int err = 0; Refuses(DiskCall::kRename, from, &err)) return err;
  return inner_->RenameNew(from, to);
}

// Unlike ListDir, a refusal does not clear the list: entries already in attrs stay there.
int ForwardingDisk::GetAttributes(int handle,
                                  std::vector<FileAttribute>* attrs) {
  if (int err = 0; RefusesOn(DiskCall::kGetAttributes, handle, &err))
    return err;
  return inner_->GetAttributes(handle, attrs);
}

// The attribute's name is not offered, so a hook can single one out only by order: the
// CopyOwnership test fails the second kSetAttribute to hit user.origin, which follows the ACL.
int ForwardingDisk::SetAttribute(int handle, const FileAttribute& attr) {
  if (int err = 0; RefusesOn(DiskCall::kSetAttribute, handle, &err)) return err;
  return inner_->SetAttribute(handle, attr);
}

int ForwardingDisk::RemoveAttribute(int handle, const std::string& name) {
  if (int err = 0; RefusesOn(DiskCall::kRemoveAttribute, handle, &err))
    return err;
  return inner_->RemoveAttribute(handle, name);
}

// A hook that refuses by path is shown a alone: exchanging "/x" with "/y" is offered as "/x".
int ForwardingDisk::Exchange(const std::string& a, const std::string& b) {
  if (int err = 0; Refuses(DiskCall::kExchange, a, &err)) return err;
  return inner_->Exchange(a, b);
}

int ForwardingDisk::Remove(const std::string& path) {
  if (int err = 0; Refuses(DiskCall::kRemove, path, &err)) return err;
  return inner_->Remove(path);
}

int ForwardingDisk::SyncDir(const std::string& path) {
  if (int err = 0; Refuses(DiskCall::kSyncDir, path, &err)) return err;
  return inner_->SyncDir(path);
}

int ForwardingDisk::CurrentDir(std::string* path) {
  if (int err = 0; Refuses(DiskCall::kCurrentDir, "", &err)) return err;
  return inner_->CurrentDir(path);
}

// The hook is given the path before it is resolved, so a match on its text does not cover other
// spellings of the same place.
int ForwardingDisk::RealPath(const std::string& path, std::string* resolved) {
  if (int err = 0; Refuses(DiskCall::kRealPath, path, &err)) return err;
  return inner_->RealPath(path, resolved);
}

}  // namespace dorvane
