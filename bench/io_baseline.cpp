// dorvane-io-baseline: only the I/O that the gateway's job needs, for the
// batch benchmark to measure the gateway against.
//
//   dorvane-io-baseline [--sync-threads T [--held | --no-sync]]
//                       NETMAIL_DIR PLAN_FILE
//
// It lists the netmail directory once, reads every *.msg file whole, reads
// each nodelist index whole, in large blocks, at the first lookup the gateway
// makes in it (and answers every lookup from memory), and replaces every
// file that the gateway rewrites with one of the same size through the same
// safe sequence: a temporary beside it, fsync, rename over the message, and
// one directory sync at the end. The modes:
//   - one file at a time (no option);
//   - --sync-threads T, the floor of group commit: every temporary written
//     first, all of them synced by T threads at once, then renamed in order;
//   - --held, the floor of what the gateway's exchange does: each message
//     kept open from its read until after its rename, so that its old inode
//     outlives its name, and closed (freed) by the T threads rather than in
//     the rename loop; in batches of temporaries that stay well within the
//     descriptor limit (each holds two descriptors until it is closed);
//   - --no-sync, --held without any fsync, for scale.
// The plan file, written by the batch benchmark, says which index each
// message looks up and what size each rewritten message has:
//
//   index ID PATH
//   msg NAME REWRITE_SIZE INDEX_ID ZONE NET NODE   (INDEX_ID -1: no lookup)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

struct Plan {
  size_t rewrite_size = 0;  // 0: left as it is
  int index = -1;
  uint16_t zone = 0, net = 0, node = 0;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "dorvane-io-baseline: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::exit(1);
}

bool EndsInMsg(const char* name) {
  size_t n = std::strlen(name);
  return n > 4 && name[0] != '.' && strcasecmp(name + n - 4, ".msg") == 0;
}

// The records of one index as (zone, net, node) keys, read whole, in large
// blocks, at its first lookup, as the gateway reads it.
using IndexKeys = std::unordered_set<uint64_t>;

uint64_t Key(uint16_t zone, uint16_t net, uint16_t node) {
  return uint64_t{zone} << 32 | uint64_t{net} << 16 | node;
}

IndexKeys ReadIndex(const std::string& path) {
  constexpr size_t kRecord = 7;
  static uint8_t block[kRecord * 9362];  // just under 64 KiB
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + path);
  IndexKeys keys;
  size_t held = 0;
  for (;;) {
    ssize_t got = read(fd, block + held, sizeof block - held);
    if (got < 0) Fail("read " + path);
    if (got == 0) break;
    held += static_cast<size_t>(got);
    size_t records = held / kRecord;
    for (size_t i = 0; i < records; ++i) {
      const uint8_t* r = block + i * kRecord;
      keys.insert(Key(r[0] | r[1] << 8, r[2] | r[3] << 8, r[4] | r[5] << 8));
    }
    size_t rest = held - records * kRecord;
    std::memmove(block, block + records * kRecord, rest);
    held = rest;
  }
  close(fd);
  return keys;
}

// A temporary written, to be synced and renamed over its message; in the
// held modes with its descriptor and the old file's still open.
struct Written {
  std::string temp;
  std::string path;
  int temp_fd = -1;
  int old_fd = -1;
};

// Writes the temporary of the rewrite of name; the new contents are the old
// bytes, cut or padded to the new size: only their size matters to the
// file system. With sync, it is synced before it is closed.
// With hold, the temporary stays open (synced later by the threads).
Written WriteTemporary(const std::string& dir, const std::string& name,
                       const uint8_t* old, size_t old_size, size_t size,
                       bool sync, bool hold) {
  std::string contents(size, '\r');
  std::memcpy(contents.data(), old, std::min(size, old_size));
  Written written{dir + "/.baseline-" + name + ".tmp", dir + "/" + name};
  const std::string& temp = written.temp;
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) Fail("create " + temp);
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n <= 0) Fail("write " + temp);
    done += static_cast<size_t>(n);
  }
  if (sync && fsync(fd) != 0) Fail("fsync " + temp);
  if (hold) {
    written.temp_fd = fd;
  } else if (close(fd) != 0) {
    Fail("close " + temp);
  }
  return written;
}

void RenameInPlace(const Written& written) {
  if (rename(written.temp.c_str(), written.path.c_str()) != 0) {
    Fail("rename " + written.temp);
  }
}

// Runs step(i) for every i < count, threads of them at once.
template <typename Step>
void InParallel(size_t count, int threads, Step step) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) step(i);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& thread : pool) thread.join();
}

// Syncs every temporary, threads of them at once.
void SyncAll(const std::vector<Written>& all, int threads) {
  InParallel(all.size(), threads, [&](size_t i) {
    int fd = open(all[i].temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) Fail("fsync " + all[i].temp);
    close(fd);
  });
}

// The held modes' batch: the temporaries synced by the threads (unless
// sync is off), renamed in order over their messages while the old files
// are still open, then the old files and the temporaries closed by the
// threads, which is where the old inodes are freed.
void FinishHeldBatch(std::vector<Written>* batch, int threads, bool sync) {
  if (sync) {
    InParallel(batch->size(), threads, [&](size_t i) {
      if (fsync((*batch)[i].temp_fd) != 0) Fail("fsync " + (*batch)[i].temp);
    });
  }
  for (const Written& temp : *batch) RenameInPlace(temp);
  InParallel(batch->size(), threads, [&](size_t i) {
    close((*batch)[i].temp_fd);
    close((*batch)[i].old_fd);
  });
  batch->clear();
}

// Temporaries a held batch may hold open: two descriptors each, within a
// quarter of the descriptor limit.
size_t HeldBatchSize() {
  struct rlimit limit {};
  uint64_t open_files = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY) {
    open_files = limit.rlim_cur;
  }
  return std::max<uint64_t>(1, open_files / 8);
}

}  // namespace

int main(int argc, char** argv) {
  int sync_threads = 0;  // 0: one file at a time
  bool held = false;     // the old files held across their renames
  bool sync = true;
  if (argc >= 5 && std::strcmp(argv[1], "--sync-threads") == 0) {
    sync_threads = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
    if (argc == 4 && std::strcmp(argv[1], "--held") == 0) {
      held = true;
    } else if (argc == 4 && std::strcmp(argv[1], "--no-sync") == 0) {
      held = true;
      sync = false;
    }
    if (held) {
      ++argv;
      --argc;
    }
  }
  if (argc != 3 || sync_threads < 0 || (held && sync_threads == 0)) {
    std::fprintf(stderr,
                 "usage: dorvane-io-baseline [--sync-threads T [--held | "
                 "--no-sync]] NETMAIL_DIR PLAN_FILE\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::string> indexes;
  std::unordered_map<std::string, Plan> plans;
  {
    std::ifstream in(argv[2]);
    if (!in) Fail(std::string("open ") + argv[2]);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string tag;
      words >> tag;
      if (tag == "index") {
        size_t id = 0;
        std::string path;
        words >> id >> path;
        if (indexes.size() <= id) indexes.resize(id + 1);
        indexes[id] = path;
      } else if (tag == "msg") {
        std::string name;
        Plan plan;
        words >> name >> plan.rewrite_size >> plan.index >> plan.zone >>
            plan.net >> plan.node;
        plans[name] = plan;
      }
    }
  }

  // The snapshot of names, read completely before any file is handled.
  std::vector<std::string> names;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) Fail("opendir " + dir);
  while (struct dirent* entry = readdir(listing)) {
    if (EndsInMsg(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(listing);

  std::vector<uint8_t> buf(16385);
  size_t lookups = 0, hits = 0, rewrites = 0;
  std::vector<std::optional<IndexKeys>> loaded(indexes.size());
  std::vector<Written> written;
  const size_t held_batch = HeldBatchSize();
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open " + path);
    struct stat st;
    if (fstat(fd, &st) != 0) Fail("fstat " + path);
    size_t size = std::min(static_cast<size_t>(st.st_size), buf.size() - 1);
    size_t done = 0;
    while (done < size) {
      ssize_t n = read(fd, buf.data() + done, size - done);
      if (n < 0) Fail("read " + path);
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }

    auto it = plans.find(name);
    const Plan* plan = it == plans.end() ? nullptr : &it->second;
    if (plan != nullptr && plan->index >= 0) {
      ++lookups;
      const size_t id = static_cast<size_t>(plan->index);
      if (!loaded.at(id)) loaded[id] = ReadIndex(indexes.at(id));
      if (loaded[id]->count(Key(plan->zone, plan->net, plan->node)) != 0) {
        ++hits;
      }
    }
    if (plan == nullptr || plan->rewrite_size == 0) {
      close(fd);
      continue;
    }
    ++rewrites;
    Written temp = WriteTemporary(dir, name, buf.data(), done,
                                  plan->rewrite_size, sync_threads == 0, held);
    if (held) {
      temp.old_fd = fd;  // open until the batch's threads close it
      written.push_back(temp);
      if (written.size() == held_batch) {
        FinishHeldBatch(&written, sync_threads, sync);
      }
      continue;
    }
    close(fd);
    if (sync_threads == 0) {
      RenameInPlace(temp);
    } else {
      written.push_back(temp);
    }
  }
  if (held) {
    FinishHeldBatch(&written, sync_threads, sync);
  } else if (sync_threads > 0) {
    SyncAll(written, sync_threads);
    for (const Written& temp : written) RenameInPlace(temp);
  }

  if (rewrites > 0 && sync) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) Fail("sync " + dir);
    close(fd);
  }
  std::printf("%zu messages read, %zu lookups (%zu found), %zu rewritten\n",
              names.size(), lookups, hits, rewrites);
  return 0;
}
