// A message held from its load until its commits are done: open read only,
// with its read lease and its flock, and the identity a commit compares the
// name with.
#ifndef DORVANE_COMMIT_HELD_FILE_H_
#define DORVANE_COMMIT_HELD_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/disk.h"
#include "platform/platform.h"

namespace dorvane {

// Which file a message was loaded from, to tell whether it changed since.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t MtimeNs = 0;
};

FileIdentity IdentityOf(const FileStatus& status);

bool SameIdentity(const FileIdentity& a, const FileIdentity& b);

bool SameFile(const FileStatus& a, const FileIdentity& b);

// A loaded message, held open read only until its commits are done. The
// read lease (when the file system and the file's owner allow one) tells
// whether another process opened the file for writing since; the flock
// keeps another run's cleanup from removing the file while it stands under a
// temporary name during a commit.
struct HeldFile {
  // The disk it was loaded through, which closes it (every commit of a run
  // goes through the same disk, or one wrapping it).
  Disk* Files = nullptr;
  int Handle = -1;
  bool Leased = false;
  FileIdentity Identity;  // the file as loaded (or as last rewritten)
};

// Closes a held file (nothing when none is held).
void ReleaseHeldFile(HeldFile* held);

// True when the lease taken on handle is still unbroken (or was given up by
// a terminal stop and could be taken again, as nothing changed the file).
bool LeaseUnbroken(Disk& disk, int handle);

// Opens path as a file in the shared directory: read only, no link, no
// blocking, a regular file. Returns 0 with *handle open, or an errno
// (ENOENT also for a file that is not a regular file or is a link).
int OpenShared(Disk& disk, const std::string& path, int* handle,
               FileStatus* status);

// True when name is still the file *held holds, as loaded, and nobody has
// opened it for writing since (its lease, where it has one, is unbroken).
bool StillAsLoaded(Disk& disk, const std::string& name, const HeldFile& held);

// The run's own holds that a load may meet: the commits still in flight of
// a file loaded under another of its names (a hard link).
class OwnHolds {
 public:
  // Called as a message is loaded whose flock is refused: afterwards nothing
  // of the run's own holds the file device:inode.
  virtual void ReleaseOwnHold(uint64_t device, uint64_t inode) = 0;

 protected:
  ~OwnHolds() = default;
};

// How a load holds the file it loaded, as the run's committer says.
struct LoadHold {
  // False for a look only (a dry run): no flock is taken, the lease is given
  // up at once and nothing is held.
  bool Keep = true;
  // The run's own holds that a refused flock may be (nullptr: none).
  OwnHolds* Own = nullptr;
};

enum class LoadOutcome {
  kLoaded,
  kVanished,       // gone, or no longer a regular file: passed over
  kOpenFailed,     // cannot be read, or this user may not write it
  kTooLarge,       // the open file holds more than capacity bytes
  kBeingWritten,   // another process has it open for writing: left for the
                   // next run
  kHeldElsewhere,  // another run is committing it: left alone
};

// Opens path read only (never following a final link, never blocking),
// takes the read lease and the flock, requires of the file's status, taken
// once under them, a regular file and the read-only rule (no write bit at
// all, also for root; no permission; a read-only mount: kOpenFailed), which
// a refused lease or flock judges first, and reads the file whole into buf
// when it holds at most capacity bytes. On kLoaded, *held holds the file
// (released first if it held another) and *length the bytes read; otherwise
// nothing is held. A look only (hold.Keep false) takes no flock and gives up
// the lease at once. A read failure ends the run (100, "at LoadWholeFile"). On
// kOpenFailed, *open_error (when given) gets the errno: of the open, or EACCES
// or EROFS of the read-only rule.
LoadOutcome LoadWholeFile(const Platform& platform, const std::string& path,
                          uint8_t* buf, size_t capacity, size_t* length,
                          HeldFile* held, int* open_error = nullptr,
                          const LoadHold& hold = LoadHold{});

// What LoadWholeFile would say of path, without reading or keeping it: 0,
// ENOENT for a file that is gone or not a regular file, EWOULDBLOCK for one
// being written, or the errno that makes it kOpenFailed.
int ProbeMessage(Disk& disk, const std::string& path);

}  // namespace dorvane

#endif  // DORVANE_COMMIT_HELD_FILE_H_
