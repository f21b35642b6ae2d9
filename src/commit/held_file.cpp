#include "commit/held_file.h"

#include <cerrno>

#include "platform/run_error.h"
#include "platform/stop_signal.h"

namespace dorvane {
namespace {

// A lease that a terminal stop gave up (a run never stops holding one) is
// taken again when nothing has changed the file since the stop and nobody
// has it open for writing now: until the stop the lease showed that no
// writer came, since then the change time does. True when it was.
bool RenewLeaseAfterStop(Disk& disk, int handle) {
  int64_t stopped_at = 0;
  FileStatus now;
  return LeaseGivenUpByStop(handle, &stopped_at) &&
         disk.StatOpen(handle, &now) == 0 && now.CtimeNs < stopped_at &&
         disk.SetLease(handle, Lease::kRead) == 0;
}

// Reads until size bytes or the end; a read error ends the run with 100
// after closing handle (path names the file in the report).
size_t ReadFully(Disk& disk, int handle, void* data, size_t size,
                 const char* where, const std::string& path) {
  size_t total = 0;
  while (total < size) {
    size_t got = 0;
    int err =
        disk.Read(handle, static_cast<char*>(data) + total, size - total, &got);
    if (err != 0) {
      disk.Close(handle);
      FileOpFailed(FileOp::kRead, err, where, "read " + path);
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

// The rules a message's open file must meet, judged on its status: a
// regular file (else ENOENT, as for one that is gone), with a write bit
// (DOS's read-only attribute, which holds for root too: EACCES), that this
// process may write (EACCES, or EROFS for a read-only mount).
int CheckLoadable(Disk& disk, int handle, const FileStatus& status) {
  if (status.Kind != FileKind::kRegular) return ENOENT;
  if ((status.Mode & 0222) == 0) return EACCES;
  return disk.CheckWritable(handle);
}

// The status of the open file and CheckLoadable on it: 0, or the errno of
// the status call or of the rule the file fails.
int StatLoadable(Disk& disk, int handle, FileStatus* status) {
  const int err = disk.StatOpen(handle, status);
  return err != 0 ? err : CheckLoadable(disk, handle, *status);
}

}  // namespace

FileIdentity IdentityOf(const FileStatus& status) {
  return FileIdentity{status.Device, status.Inode, status.Size, status.MtimeNs};
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size &&
         a.MtimeNs == b.MtimeNs;
}

bool SameFile(const FileStatus& a, const FileIdentity& b) {
  return a.Device == b.Device && a.Inode == b.Inode;
}

bool LeaseUnbroken(Disk& disk, int handle) {
  Lease lease = Lease::kNone;
  if (disk.GetLease(handle, &lease) != 0) return false;
  return lease == Lease::kRead ||
         (lease == Lease::kNone && RenewLeaseAfterStop(disk, handle));
}

int OpenShared(Disk& disk, const std::string& path, int* handle,
               FileStatus* status) {
  int err = disk.Open(path, OpenMode::kReadShared, 0, handle);
  if (err == ELOOP) return ENOENT;  // a link swapped in: not a message
  if (err != 0) return err;
  err = disk.StatOpen(*handle, status);
  if (err == 0 && status->Kind != FileKind::kRegular) err = ENOENT;
  if (err != 0) {
    disk.Close(*handle);
    *handle = -1;
  }
  return err;
}

bool StillAsLoaded(Disk& disk, const std::string& name, const HeldFile& held) {
  FileStatus named;
  return disk.Stat(name, &named) == 0 &&
         SameIdentity(IdentityOf(named), held.Identity) &&
         (!held.Leased || LeaseUnbroken(disk, held.Handle));
}

void ReleaseHeldFile(HeldFile* held) {
  if (held->Handle >= 0) held->Files->Close(held->Handle);
  held->Handle = -1;
  held->Leased = false;
}

LoadOutcome LoadWholeFile(const Platform& platform, const std::string& path,
                          uint8_t* buf, size_t capacity, size_t* length,
                          HeldFile* held, int* open_error,
                          const LoadHold& hold) {
  static const char kLoadWhere[] = "LoadWholeFile";
  Disk& disk = platform.Files;
  ReleaseHeldFile(held);
  *length = 0;
  int handle = -1;
  int err = disk.Open(path, OpenMode::kReadShared, 0, &handle);
  if (err == ENOENT || err == ELOOP) return LoadOutcome::kVanished;
  if (err == EWOULDBLOCK) return LoadOutcome::kBeingWritten;
  if (err != 0) {
    if (open_error != nullptr) *open_error = err;
    return LoadOutcome::kOpenFailed;
  }
  // Closes handle and gives outcome.
  auto give_up = [&](LoadOutcome outcome) {
    err = disk.Close(handle);
    if (err != 0)
      FileOpFailed(FileOp::kClose, err, kLoadWhere, "close " + path);
    return outcome;
  };
  // What the file is decides first, as the status taken right after the
  // open would: gone or not a regular file, then not writable.
  auto refused = [&](int rule) {
    if (rule == ENOENT) return give_up(LoadOutcome::kVanished);
    if (open_error != nullptr) *open_error = rule;
    return give_up(LoadOutcome::kOpenFailed);
  };
  // The file's status is taken once, under the lease and the flock, where
  // it is the one the commit compares with. Only a refused lease or flock,
  // which ends the load before that, looks at the file first, so that a
  // file that is not a message or not writable is judged so whatever holds
  // it.
  FileStatus status;
  err = disk.SetLease(handle, Lease::kRead);
  if (err == EAGAIN) {
    const int rule = StatLoadable(disk, handle, &status);
    return rule != 0 ? refused(rule) : give_up(LoadOutcome::kBeingWritten);
  }
  const bool leased = err == 0;
  if (!hold.Keep) {
    if (leased) disk.SetLease(handle, Lease::kNone);
  } else {
    err = disk.Lock(handle);
    if (err == EWOULDBLOCK) {
      if (const int rule = StatLoadable(disk, handle, &status); rule != 0) {
        return refused(rule);
      }
    }
    // The flock may be the gateway's own, on this file under another of its
    // names (a hard link) in the commits still in flight (or just let go):
    // the load waits until they are done with it, and so meets the file as
    // one commit at a time leaves it. Only another run's flock, still held,
    // leaves the message alone.
    if (err == EWOULDBLOCK && hold.Own != nullptr) {
      try {
        hold.Own->ReleaseOwnHold(status.Device, status.Inode);
      } catch (...) {
        disk.Close(handle);
        throw;
      }
      err = disk.Lock(handle);
    }
    if (err == EWOULDBLOCK) return give_up(LoadOutcome::kHeldElsewhere);
  }
  // The status the commit compares with is taken under the lease and lock.
  err = disk.StatOpen(handle, &status);
  if (err != 0) {
    disk.Close(handle);
    FileOpFailed(FileOp::kRead, err, kLoadWhere, "read " + path);
  }
  if (const int rule = CheckLoadable(disk, handle, status); rule != 0) {
    return refused(rule);
  }
  if (status.Size < 0 || static_cast<uint64_t>(status.Size) > capacity) {
    return give_up(LoadOutcome::kTooLarge);
  }
  *length = ReadFully(disk, handle, buf, static_cast<size_t>(status.Size),
                      kLoadWhere, path);
  if (!hold.Keep) {
    give_up(LoadOutcome::kLoaded);
  } else {
    held->Files = &disk;
    held->Handle = handle;
    held->Leased = leased;
  }
  held->Identity = IdentityOf(status);
  return LoadOutcome::kLoaded;
}

int ProbeMessage(Disk& disk, const std::string& path) {
  int handle = -1;
  FileStatus status;
  int err = OpenShared(disk, path, &handle, &status);
  if (err != 0) return err;
  err = CheckLoadable(disk, handle, status);
  if (err == 0) {
    int lease = disk.SetLease(handle, Lease::kRead);
    if (lease == EAGAIN) {
      err = EWOULDBLOCK;
    } else if (lease == 0) {
      disk.SetLease(handle, Lease::kNone);
    }
  }
  disk.Close(handle);
  return err;
}

}  // namespace dorvane
