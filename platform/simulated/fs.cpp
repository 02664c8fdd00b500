/*
 * Carries out Windows file calls on a host folder that stands for the machine's drives, using
 * POSIX calls and answering with Windows error codes. The usual path of a call is to ask for an
 * injected failure, map the Windows path to a host path, do the work and translate errno.
 * WriteFile and HeldFile own a descriptor each; a HeldFile also records its file with the machine,
 * and create, append, rename and remove_file consult that record before they touch an existing
 * file. Bytes moved by the plain reads and writes are added up per path under a lock, for io_bytes
 * to sum.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <mutex>

#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/env.h"
#include "platform/simulated/fs_sim.h"
#include "platform/simulated/held_files.h"
#include "platform/simulated/machine.h"

namespace zt::fs {

namespace {

OsError from_errno(int e) { return os_error(sim::win_code_from_errno(e)); }

// Bytes read and written through the file calls, by Windows path as the caller wrote it.
std::mutex g_io_lock;
// std::less<> lets find take a string_view without building a string. Two spellings of one file
// are two keys here.
std::map<std::string, sim::IoBytes, std::less<>> g_io;

void count_io(std::string_view path, uint64_t read, uint64_t written) {
    std::lock_guard l(g_io_lock);
    auto it = g_io.find(path);
    if (it == g_io.end()) it = g_io.emplace(std::string(path), sim::IoBytes{}).first;
    it->second.read += read;
    it->second.written += written;
}

// Resolves a Windows path after checking injected failures of the call.
Result<std::string, OsError> resolve(std::string_view call, std::string_view path) {
    if (auto c = sim::injected(call, path)) return err(os_error(*c));
    auto h = sim::host_path(path);
    if (!h) return err(os_error(h.error()));
    return h.value();
}

// A missing parent folder is "path not found", as on Windows.
OsError missing_code(const std::string& host) {
    auto slash = host.rfind('/');
    // With /m/c/a/b.txt the folder /m/c/a is looked at: when it is gone the code is
    // path_not_found, when it is there file_not_found.
    if (slash != std::string::npos) {
        struct stat st {};
        if (::stat(host.substr(0, slash).c_str(), &st) != 0) return os_error(win_error::path_not_found);
    }
    return os_error(win_error::file_not_found);
}

// e is a copy, because the stat in missing_code may overwrite errno. Only ENOENT needs the look at
// the parent.
OsError errno_for(const std::string& host, int e) { return e == ENOENT ? missing_code(host) : from_errno(e); }

// Bits of machine.json "fileAttributes" for a path.
uint32_t extra_attributes(std::string_view path) {
    uint32_t bits = 0;
    sim::with_state([&](json::Json& s, bool&) {
        auto it = s.find("fileAttributes");
        if (it == s.end() || !it->is_object()) return;
        for (auto e = it->begin(); e != it->end(); ++e)
            if (e.value().is_number_unsigned() && winpath::equals(e.key(), path)) bits |= e.value().get<uint32_t>();
    });
    return bits;
}

Result<void, OsError> write_all(int fd, std::string_view data) {
    size_t off = 0;
    // write may take fewer bytes than offered, so the loop goes on from off; EINTR wrote nothing
    // and is tried again. After a failure the first off bytes are already in the file.
    while (off < data.size()) {
        auto n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(from_errno(errno));
        }
        off += static_cast<size_t>(n);
    }
    return {};
}

// The rest of an open file; kFileTooLarge past max_bytes.
// Reads to the end; `tamanho`, the file's size when known, is reserved first (as the Windows
// build does), so a large file is held once.
Result<std::string, OsError> read_all(int fd, uint64_t max_bytes, uint64_t tamanho = 0) {
    std::string out;
    // The size is only a hint for memory: the loop below reads to the end even if the file has
    // grown since. Taking the smaller value keeps a huge file with a low limit from reserving its
    // full size.
    out.reserve(static_cast<size_t>(std::min(tamanho, max_bytes)));
    char buf[65536];
    while (true) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(from_errno(errno));
        }
        if (n == 0) return out;
        // Checked before the append, so out never exceeds the limit. With max_bytes 100 a file of
        // 100 bytes is returned and one of 101 is refused, not cut short.
        if (out.size() + static_cast<size_t>(n) > max_bytes) return err(os_error(kFileTooLarge));
        out.append(buf, static_cast<size_t>(n));
    }
}

// Code 32 when a live process holds the file against writing, deleting and renaming.
Result<void, OsError> not_held(const std::string& host) {
    if (sim::is_held(host)) return err(os_error(win_error::sharing_violation));
    return {};
}

}  // namespace

OsResult<Metadata> metadata(std::string_view path) {
    auto h = resolve("fs.metadata", path);
    if (!h) return err(h.error());
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone still has metadata; the stat
    // below only decides whether it leads to a folder.
    if (::lstat(h->c_str(), &st) != 0) return err(errno_for(*h, errno));
    Metadata m;
    m.is_reparse_point = S_ISLNK(st.st_mode);
    if (m.is_reparse_point) {
        struct stat target {};
        m.is_dir = ::stat(h->c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    } else {
        m.is_dir = S_ISDIR(st.st_mode);
    }
    m.size = m.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
    m.modified_unix = st.st_mtim.tv_sec;
    // FILETIME counts 100 ns ticks, 10,000,000 a second: 1 s and 500 ns give 10,000,005.
    // kUnixEpochFiletime then moves the zero from 1970 to 1601, and an earlier time becomes 0
    // because the result is unsigned.
    const int64_t ticks = static_cast<int64_t>(st.st_mtim.tv_sec) * 10'000'000 + st.st_mtim.tv_nsec / 100;
    m.modified_filetime = ticks < -static_cast<int64_t>(kUnixEpochFiletime)
                              ? 0
                              : static_cast<uint64_t>(ticks + static_cast<int64_t>(kUnixEpochFiletime));
    // The folder and link bits come from the host file alone; whatever the record says about them
    // is masked out.
    m.attributes = extra_attributes(path) & ~(attr::directory | attr::reparse_point);
    if (m.is_dir) m.attributes |= attr::directory;
    if (m.is_reparse_point) m.attributes |= attr::reparse_point;
    if (m.attributes == 0) m.attributes = attr::archive;  // FILE_ATTRIBUTE_NORMAL files are archived on creation
    return m;
}

// Any failure reads as absent, an injected one included, while a dangling link counts as present.
bool exists(std::string_view path) { return metadata(path).ok(); }

bool is_dir(std::string_view path) {
    auto m = metadata(path);
    return m && m->is_dir;
}

OsResult<std::string> read_file(std::string_view path) {
    auto h = resolve("fs.read", path);
    if (!h) return err(h.error());
    int fd = ::open(h->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(errno_for(*h, errno));
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    // Opening a folder for reading succeeds on the host, so the refusal has to be made here.
    if (known && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return err(os_error(win_error::access_denied));
    }
    auto out = read_all(fd, UINT64_MAX, known && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0);
    ::close(fd);
    if (out) count_io(path, out->size(), 0);
    return out;
}

// Returns fewer than max_bytes when the file ends first, and an empty string, not an error, when
// offset lies at or past the end.
OsResult<std::string> read_at(std::string_view path, uint64_t offset, uint64_t max_bytes) {
    auto h = resolve("fs.read", path);
    if (!h) return err(h.error());
    int fd = ::open(h->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(errno_for(*h, errno));
    std::string out;
    char buf[65536];
    while (out.size() < max_bytes) {
        // For max_bytes 100000 the first turn asks for 65536 and the next, after a full read, for
        // 34464. pread at offset + out.size() picks up wherever a short read stopped.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, max_bytes - out.size()));
        auto n = ::pread(fd, buf, want, static_cast<off_t>(offset + out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return err(from_errno(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    count_io(path, out.size(), 0);
    return out;
}

// Owns the descriptor and closes it on destruction unless close() already has. host is what
// injected write and flush failures are matched on; path is the key for the byte counts.
struct WriteFile::Impl {
    int fd = -1;
    std::string host;
    std::string path;  // as the caller named it
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
};

WriteFile::WriteFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

uintptr_t WriteFile::native() const { return impl_ && impl_->fd >= 0 ? static_cast<uintptr_t>(impl_->fd) : 0; }
WriteFile::WriteFile(WriteFile&&) noexcept = default;
WriteFile& WriteFile::operator=(WriteFile&&) noexcept = default;
WriteFile::~WriteFile() = default;

OsResult<WriteFile> WriteFile::create(std::string_view path) {
    auto h = resolve("fs.create", path);
    if (!h) return err(h.error());
    // This check must precede the open: O_TRUNC would already have emptied a held file.
    if (auto held = not_held(*h); !held) return err(held.error());
    int fd = ::open(h->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return err(errno_for(*h, errno));
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    impl->host = *h;
    impl->path = std::string(path);
    return WriteFile(std::move(impl));
}

OsResult<WriteFile> WriteFile::open_append(std::string_view path) {
    auto h = resolve("fs.append", path);
    if (!h) return err(h.error());
    if (auto held = not_held(*h); !held) return err(held.error());
    // O_APPEND places each write at the end as it is at that moment, also when another writer has
    // added to the file.
    int fd = ::open(h->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return err(errno_for(*h, errno));
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    impl->host = *h;
    impl->path = std::string(path);
    return WriteFile(std::move(impl));
}

OsResult<WriteFile> WriteFile::create_new(std::string_view path) {
    auto h = resolve("fs.create", path);
    if (!h) return err(h.error());
    // O_EXCL fails on any existing name, a dangling link included, and never follows a link.
    int fd = ::open(h->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // No hold check is needed in this method, since a held file at this name exists and so fails
    // the open.
    if (fd < 0) return err(errno == EEXIST ? os_error(win_error::file_exists) : errno_for(*h, errno));
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    impl->host = *h;
    impl->path = std::string(path);
    return WriteFile(std::move(impl));
}

Result<void, OsError> WriteFile::write(std::string_view data) {
    if (!impl_ || impl_->fd < 0) return err(os_error(win_error::invalid_handle));
    if (auto c = sim::injected("fs.write", impl_->host)) return err(os_error(*c));
    auto r = write_all(impl_->fd, data);
    // Counted only when all of data is written, though a failure may have left part of it in the
    // file.
    if (r) count_io(impl_->path, 0, data.size());
    return r;
}

Result<void, OsError> WriteFile::flush() {
    if (!impl_ || impl_->fd < 0) return err(os_error(win_error::invalid_handle));
    if (auto c = sim::injected("fs.flush", impl_->host)) return err(os_error(*c));
    if (::fsync(impl_->fd) != 0) return err(from_errno(errno));
    return {};
}

Result<void, OsError> WriteFile::close() {
    if (!impl_ || impl_->fd < 0) return err(os_error(win_error::invalid_handle));
    int fd = impl_->fd;
    // Cleared before ::close, so that neither the destructor nor a second call closes the same
    // number again, even when close reports an error; by then it may belong to another file.
    impl_->fd = -1;
    if (::close(fd) != 0) return err(from_errno(errno));
    return {};
}

Result<void, OsError> append_file(std::string_view path, std::string_view data) {
    auto h = resolve("fs.append", path);
    if (!h) return err(h.error());
    if (auto held = not_held(*h); !held) return err(held.error());
    int fd = ::open(h->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return err(errno_for(*h, errno));
    auto r = write_all(fd, data);
    ::close(fd);
    if (r) count_io(path, 0, data.size());
    return r;
}

Result<void, OsError> rename(std::string_view from, std::string_view to) {
    // Failures can be injected for either end: fs.rename is matched on from, fs.rename.target on
    // to.
    if (auto c = sim::injected("fs.rename", from)) return err(os_error(*c));
    auto a = resolve("fs.rename.target", to);
    if (!a) return err(a.error());
    auto f = sim::host_path(from);
    if (!f) return err(os_error(f.error()));
    struct stat sf {}, st {};
    if (::lstat(f->c_str(), &sf) != 0) return err(errno_for(*f, errno));
    if (auto held = not_held(*f); !held) return err(held.error());
    // The target is checked as well as the source because the rename would replace it.
    if (auto held = not_held(*a); !held) return err(held.error());
    // MoveFileEx replaces files, never folders.
    if (::lstat(a->c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISDIR(sf.st_mode)) && *a != *f)
        return err(os_error(win_error::access_denied));
    // The source was found above, so an ENOENT here points to the target's folder; that is why
    // errno_for looks at *a.
    if (::rename(f->c_str(), a->c_str()) != 0) return err(errno_for(*a, errno));
    return {};
}

Result<void, OsError> rename_no_replace(std::string_view from, std::string_view to) {
    if (auto c = sim::injected("fs.rename", from)) return err(os_error(*c));
    auto a = resolve("fs.rename.target", to);
    if (!a) return err(a.error());
    auto f = sim::host_path(from);
    if (!f) return err(os_error(f.error()));
    if (auto held = not_held(*f); !held) return err(held.error());
    struct stat sf {};
    if (::lstat(f->c_str(), &sf) != 0) return err(errno_for(*f, errno));
    // RENAME_NOREPLACE makes the check and the move one step in the kernel, so a target that
    // appears in the meantime is not replaced.
    int rc = ::renameat2(AT_FDCWD, f->c_str(), AT_FDCWD, a->c_str(), RENAME_NOREPLACE);
    // Folders are left out since they cannot be hard linked; for them EINVAL goes on to the error
    // below.
    if (rc != 0 && errno == EINVAL && !S_ISDIR(sf.st_mode)) {
        // A file system without the flag: a second name that cannot replace anything, then the old one goes.
        rc = ::link(f->c_str(), a->c_str());
        if (rc == 0) ::unlink(f->c_str());
    }
    // rc and errno come from renameat2 or, after the fallback, from link; both report an existing
    // target as EEXIST.
    if (rc != 0) {
        if (errno == EEXIST) return err(os_error(win_error::already_exists));
        return err(errno_for(*a, errno));
    }
    return {};
}

Result<void, OsError> set_modified_time(std::string_view path, uint64_t filetime) {
    auto h = resolve("fs.set_time", path);
    if (!h) return err(h.error());
    // Subtracted as unsigned and then read as signed, a time one tick before 1970 comes out as -1.
    const int64_t ticks = static_cast<int64_t>(filetime - kUnixEpochFiletime);  // may be before 1970
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only the second entry, the modification time, is set.
    times[0].tv_nsec = UTIME_OMIT;
    int64_t secs = ticks / 10'000'000;
    int64_t rest = ticks % 10'000'000;
    // Division rounds towards zero, but tv_nsec must not be negative. For ticks -1, secs 0 and
    // rest -1 become -1 and 9,999,999, which is 999,999,900 ns into the second before 1970.
    if (rest < 0) {
        rest += 10'000'000;
        --secs;
    }
    times[1].tv_sec = static_cast<time_t>(secs);
    times[1].tv_nsec = static_cast<long>(rest * 100);
    if (::utimensat(AT_FDCWD, h->c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return err(errno_for(*h, errno));
    return {};
}

Result<void, OsError> rename_durable(std::string_view from, std::string_view to) {
    if (auto c = sim::injected("fs.rename.durable", from)) return err(os_error(*c));
    if (auto r = rename(from, to); !r) return r;
    // The move is on the disk once the folder holding the new name is.
    auto h = sim::host_path(to);
    if (!h) return err(os_error(h.error()));
    const auto slash = h->rfind('/');
    // An error from here on comes after the move: the file already has its new name, only its
    // lasting on the disk is unknown.
    const int fd = ::open(h->substr(0, slash == std::string::npos ? 0 : slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return err(from_errno(errno));
    const int rc = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    if (rc != 0) return err(from_errno(e));
    return {};
}

Result<void, OsError> copy_file(std::string_view from, std::string_view to) {
    // The source is read whole into memory first, so a missing source is reported before a failure
    // injected for the copy, and before the target is touched.
    auto data = read_file(from);
    if (!data) return err(data.error());
    if (auto c = sim::injected("fs.copy", to)) return err(os_error(*c));
    return write_file(to, *data);
}

Result<void, OsError> remove_file(std::string_view path) {
    auto h = resolve("fs.remove", path);
    if (!h) return err(h.error());
    struct stat st {};
    // lstat, so a link to a folder is removed as a link while a real folder is refused. A missing
    // name falls through to unlink, whose ENOENT picks the code.
    if (::lstat(h->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return err(os_error(win_error::access_denied));
    if (auto held = not_held(*h); !held) return err(held.error());
    if (::unlink(h->c_str()) != 0) return err(errno_for(*h, errno));
    return {};
}

// Ties the hold to the life of the descriptor. dev and ino name the file by identity, which a
// rename does not change, so the pair released is the pair recorded.
struct HeldFile::Impl {
    int fd = -1;
    uint64_t dev = 0;
    uint64_t ino = 0;
    std::string machine;  // the machine that records the hold
    ~Impl() {
        // Without a descriptor there is nothing to undo. Otherwise the release comes before close,
        // because the open descriptor keeps the inode number from being given to a new file.
        if (fd < 0) return;
        // The record goes with the hold; a machine no longer in use keeps nothing of this process.
        if (!machine.empty() && sim::machine_root() == machine && sim::has_machine()) sim::release_file(dev, ino);
        ::close(fd);
    }
};

HeldFile::HeldFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HeldFile::HeldFile(HeldFile&&) noexcept = default;
// Assigning over a HeldFile that still holds a file ends that hold.
HeldFile& HeldFile::operator=(HeldFile&&) noexcept = default;
HeldFile::~HeldFile() = default;

// Ends the hold through ~Impl; a second call finds no Impl and does nothing.
void HeldFile::close() { impl_.reset(); }

bool HeldFile::held() const { return impl_ && impl_->fd >= 0; }

namespace {

// The record of a hold on the open file fd, kept by the machine while this process lives.
std::unique_ptr<HeldFile::Impl> hold(int fd, const struct stat& st) {
    auto impl = std::make_unique<HeldFile::Impl>();
    impl->dev = st.st_dev;
    impl->ino = st.st_ino;
    // Remembered because another machine may be in use by the time the hold ends; ~Impl compares
    // it with the root of that moment.
    impl->machine = sim::machine_root();
    sim::hold_file(impl->dev, impl->ino);
    impl->fd = fd;
    return impl;
}

}  // namespace

OsResult<HeldFile> HeldFile::create(std::string_view path, std::string_view data) {
    auto h = resolve("fs.hold", path);
    if (!h) return err(h.error());
    struct stat st {};
    // An existing file is unlinked, not truncated, so a link here loses only itself, and content
    // reachable under other hard links stays as it was.
    if (::lstat(h->c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return err(os_error(win_error::access_denied));
        if (auto held = not_held(*h); !held) return err(held.error());
        if (::unlink(h->c_str()) != 0) return err(errno_for(*h, errno));
    }
    int fd = ::open(h->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return err(errno == EEXIST ? os_error(win_error::file_exists) : errno_for(*h, errno));
    // Until here st described the old file or nothing; hold needs the identity of the new one.
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return err(from_errno(e));
    }
    if (auto w = write_all(fd, data); !w) {
        ::close(fd);
        return err(w.error());
    }
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        return err(from_errno(e));
    }
    return HeldFile(hold(fd, st));
}

namespace {

// The open descriptor of a plain file reached without a link anywhere on its path; the file read
// whole into bytes. The descriptor is the caller's to close.
OsResult<int> open_read_unlinked(std::string_view path, uint64_t max_bytes, std::string& bytes, struct stat& st) {
    auto h = resolve("fs.read", path);
    if (!h) return err(h.error());
    // Every folder from the machine's root down to the file, and the file, by name.
    const std::string root = sim::machine_root();
    // For root /m and /m/c/a.txt the loop looks at /m/c (at = 4) and /m/c/a.txt (at = 10). The
    // root itself is not looked at.
    for (size_t at = root.size() + 1; at <= h->size(); ++at) {
        if (at != h->size() && (*h)[at] != '/') continue;
        struct stat part {};
        if (::lstat(h->substr(0, at).c_str(), &part) == 0 && S_ISLNK(part.st_mode))
            return err(os_error(kReparsePointRefused));
    }
    // Only a plain file is opened; a pipe put in its place between the look and the open cannot
    // make the open or the read wait for a writer.
    struct stat named {};
    if (::lstat(h->c_str(), &named) != 0) return err(errno_for(*h, errno));
    if (!S_ISREG(named.st_mode)) return err(os_error(win_error::access_denied));
    int fd = ::open(h->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // ELOOP is how O_NOFOLLOW reports that the last name has become a link since the lstat.
    if (fd < 0) return err(errno == ELOOP ? os_error(kReparsePointRefused) : errno_for(*h, errno));
    const auto fail = [fd](OsError e) -> OsResult<int> {
        ::close(fd);
        return err(std::move(e));
    };
    // The checks by name are repeated on the open file, because the name could have been given to
    // another file before the open.
    if (::fstat(fd, &st) != 0) return fail(from_errno(errno));
    if (!S_ISREG(st.st_mode)) return fail(os_error(win_error::access_denied));
    // A second hard link is another name through which the same content can be changed, possibly
    // outside the folders checked above.
    if (st.st_nlink > 1) return fail(os_error(kLinkedFileRefused));
    // The file the handle reached must be the one the path names now (no folder swapped meanwhile).
    struct stat again {};
    if (::lstat(h->c_str(), &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino)
        return fail(os_error(kReparsePointRefused));
    auto read = read_all(fd, max_bytes);
    if (!read) return fail(read.error());
    // Filled only once everything has passed; on failure the caller's string is untouched.
    bytes = std::move(*read);
    return fd;
}

}  // namespace

OsResult<std::string> read_file_unlinked(std::string_view path, uint64_t max_bytes) {
    std::string bytes;
    struct stat st {};
    auto fd = open_read_unlinked(path, max_bytes, bytes, st);
    if (!fd) return err(fd.error());
    ::close(*fd);
    return bytes;
}

OsResult<HeldFile> HeldFile::read_unlinked(std::string_view path, uint64_t max_bytes, std::string& bytes) {
    struct stat st {};
    auto fd = open_read_unlinked(path, max_bytes, bytes, st);
    if (!fd) return err(fd.error());
    // The descriptor that gave the bytes becomes the hold, so the file held is the one that was
    // read, even if the path names another by now.
    return HeldFile(hold(*fd, st));
}

// Refuses a link only in the last name; unlike read_unlinked it accepts links among the folders
// and files with several hard links.
OsResult<HeldFile> HeldFile::open_read_only(std::string_view path, uint64_t max_bytes, std::string& bytes) {
    auto h = resolve("fs.hold", path);
    if (!h) return err(h.error());
    int fd = ::open(h->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return err(errno == ELOOP ? os_error(kReparsePointRefused) : errno_for(*h, errno));
    const auto fail = [fd](OsError e) -> OsResult<HeldFile> {
        ::close(fd);
        return err(std::move(e));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(from_errno(errno));
    if (!S_ISREG(st.st_mode)) return fail(os_error(win_error::access_denied));
    // Turns a large file away before reading it; read_all checks the limit again in case the file
    // grows.
    if (static_cast<uint64_t>(st.st_size) > max_bytes) return fail(os_error(kFileTooLarge));
    auto read = read_all(fd, max_bytes, static_cast<uint64_t>(st.st_size));
    if (!read) return fail(read.error());
    bytes = std::move(*read);
    return HeldFile(hold(fd, st));
}

OsResult<WriteFile> WriteFile::create_new_unlinked(std::string_view path) {
    auto h = resolve("fs.create", path);
    if (!h) return err(h.error());
    // Every folder from the machine's root down to the file's own, by name.
    const std::string root = sim::machine_root();
    const size_t slash = h->rfind('/');
    // The file must lie below a folder of the root: with root /m, /m/x has its slash at 2 and is
    // refused, /m/c/x has it at 4 and passes.
    if (slash == std::string::npos || slash <= root.size()) return err(os_error(win_error::invalid_name));
    // Stops short of the file's own name, which O_EXCL with O_NOFOLLOW covers in the openat.
    for (size_t at = root.size() + 1; at < h->size(); ++at) {
        if ((*h)[at] != '/') continue;
        struct stat st {};
        if (::lstat(h->substr(0, at).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return err(os_error(kReparsePointRefused));
    }
    // The file is made in the folder opened here, and only ever removed from that folder (the
    // handle's own delete), whatever its path names by then.
    const int dir = ::open(h->substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link in place of the folder can show up as ENOTDIR, since O_NOFOLLOW makes O_DIRECTORY
    // judge the link itself; a plain file there gets the same answer.
    if (dir < 0) return err(errno == ELOOP || errno == ENOTDIR ? os_error(kReparsePointRefused) : errno_for(*h, errno));
    // Closes dir on each return below, after the unlinkat that still needs it.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } dir_closer{dir};
    const std::string name = h->substr(slash + 1);
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return err(errno == EEXIST ? os_error(win_error::file_exists) : errno_for(*h, errno));
    // Where the file really is, against where it should be (no folder swapped for a link meanwhile).
    std::error_code ec;
    const auto real_root = std::filesystem::canonical(root, ec);
    // /proc/self/fd gives the path by which the kernel knows the open file. The root was made
    // canonical first, so a link in the root's own path is no difference: if /tmp/m leads to
    // /data/m, the file /tmp/m/c/x must be reached as /data/m/c/x.
    const auto reached = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || reached.string() != real_root.string() + h->substr(root.size())) {
        ::close(fd);
        ::unlinkat(dir, name.c_str(), 0);
        return err(os_error(kReparsePointRefused));
    }
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    impl->host = *h;
    impl->path = std::string(path);
    return WriteFile(std::move(impl));
}

Result<void, OsError> remove_dir(std::string_view path) {
    auto h = resolve("fs.remove", path);
    if (!h) return err(h.error());
    struct stat st {};
    // Removing a link leaves the folder it leads to alone. A real folder goes to rmdir, which
    // refuses one that is not empty.
    if (::lstat(h->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (::unlink(h->c_str()) != 0) return err(from_errno(errno));
        return {};
    }
    if (::rmdir(h->c_str()) != 0) return err(errno_for(*h, errno));
    return {};
}

Result<void, OsError> create_dir_new(std::string_view path) {
    auto h = resolve("fs.create_dirs", path);
    if (!h) return err(h.error());
    // Makes one level only: a missing parent gives path_not_found through errno_for, and an
    // existing name, folder or not, is already_exists.
    if (::mkdir(h->c_str(), 0755) != 0)
        return err(errno == EEXIST ? os_error(win_error::already_exists) : errno_for(*h, errno));
    return {};
}

Result<void, OsError> create_dirs(std::string_view path) {
    if (auto c = sim::injected("fs.create_dirs", path)) return err(os_error(*c));
    std::string cur = winpath::prefix(path);
    if (cur.empty()) return err(os_error(win_error::path_not_found));
    cur += '\\';
    // D:\a\b is made as D:\a, then D:\a\b. A failure midway leaves the folders made so far.
    for (const auto& c : winpath::components(path)) {
        cur = winpath::join(cur, c);
        auto h = sim::host_path(cur);
        if (!h) return err(os_error(h.error()));
        struct stat st {};
        if (::stat(h->c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return err(os_error(win_error::already_exists));
            continue;
        }
        // EEXIST is tolerated because another process may have made the folder since the stat.
        if (::mkdir(h->c_str(), 0755) != 0 && errno != EEXIST) return err(errno_for(*h, errno));
    }
    return {};
}

OsResult<std::vector<DirEntry>> list_dir(std::string_view path) {
    auto h = resolve("fs.list", path);
    if (!h) return err(h.error());
    DIR* d = ::opendir(h->c_str());
    if (!d) return err(errno == ENOTDIR ? os_error(win_error::directory) : errno_for(*h, errno));
    std::vector<DirEntry> out;
    while (auto* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        std::string full = *h + "/" + name;
        // A name removed since readdir is left out instead of failing the list.
        if (::lstat(full.c_str(), &st) != 0) continue;
        DirEntry de;
        de.name = name;
        de.is_reparse_point = S_ISLNK(st.st_mode);
        if (de.is_reparse_point) {
            struct stat t {};
            de.is_dir = ::stat(full.c_str(), &t) == 0 && S_ISDIR(t.st_mode);
        } else {
            de.is_dir = S_ISDIR(st.st_mode);
        }
        out.push_back(std::move(de));
    }
    ::closedir(d);
    return out;
}

std::string temp_dir() {
    for (const char* v : {"TMP", "TEMP", "USERPROFILE"}) {
        if (auto e = env::get(v); e && !e->empty()) return winpath::normalize(*e);
    }
    // Unlike in temp_path, the last resort is the Temp folder inside the Windows folder, not that
    // folder itself.
    auto root = env::get("SystemRoot").value_or("C:\\Windows");
    return winpath::join(root, "Temp");
}

std::string temp_path() {
    std::string p = "C:\\Windows";  // the Windows folder when nothing else is set
    for (const char* v : {"TMP", "TEMP", "USERPROFILE", "SystemRoot"}) {
        if (auto e = env::get(v); e && !e->empty()) {
            p = *e;
            break;
        }
    }
    // p is not empty here, as back() requires: it starts as a literal and takes only non-empty
    // values.
    if (p.back() != '\\' && p.back() != '/') p += '\\';
    return p;
}

OsResult<std::string> canonicalize(std::string_view path) {
    auto h = resolve("fs.canonicalize", path);
    if (!h) return err(h.error());
    char* real = ::realpath(h->c_str(), nullptr);
    if (!real) return err(errno_for(*h, errno));
    std::string host(real);
    std::free(real);
    // The root goes through realpath too, or a link in its own path would make the prefix
    // comparison below fail.
    char* root_real = ::realpath(sim::machine_root().c_str(), nullptr);
    std::string root = root_real ? root_real : sim::machine_root();
    std::free(root_real);
    // A link that leaves the machine leads nowhere on it.
    if (host.size() < root.size() + 2 || host.compare(0, root.size(), root) != 0 || host[root.size()] != '/')
        return err(os_error(win_error::path_not_found));
    const std::string rest = host.substr(root.size() + 1);  // "c/Users/..." or "unc/server/share/..."
    const auto slash = rest.find('/');
    const std::string top = rest.substr(0, slash);
    const std::string tail = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    std::string win;
    if (top == "unc") {
        win = "\\\\?\\UNC\\" + tail;
    } else if (top.size() == 1) {
        win = "\\\\?\\" + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(top[0])))) +
              ":\\" + tail;
    } else {
        return err(os_error(win_error::path_not_found));
    }
    for (char& c : win)
        if (c == '/') c = '\\';
    return win;
}

bool network_drive(std::string_view path) {
    const std::string drive = winpath::prefix(path);
    // Only a letter with a colon can match a volume entry; other prefixes answer false.
    if (drive.size() != 2 || drive[1] != ':') return false;
    bool remote = false;
    sim::with_state([&](json::Json& s, bool&) {
        const auto v = s.find("volumes");
        if (v == s.end() || !v->is_array()) return;
        for (const auto& e : *v) {
            if (!e.is_object() || !e.contains("letter") || !e["letter"].is_string()) continue;
            const std::string l = e["letter"].get<std::string>();
            // The last entry for the letter decides, as the loop does not stop at a match.
            if (l.size() == 1 && text::ascii_lower(l[0]) == text::ascii_lower(drive[0]))
                remote = e.contains("remote") && e["remote"].is_boolean() && e["remote"].get<bool>();
        }
    });
    return remote;
}

}  // namespace zt::fs

namespace zt::sim {

IoBytes io_bytes(std::string_view path_part) {
    IoBytes sum;
    // The same lock as in count_io, so no count changes during the sum. An empty path_part takes
    // in all paths; otherwise a part of the path is enough, case aside: log finds C:\Logs\a.txt.
    std::lock_guard l(fs::g_io_lock);
    for (const auto& [path, io] : fs::g_io)
        if (path_part.empty() || text::ascii_lower(path).find(text::ascii_lower(path_part)) != std::string::npos) {
            sum.read += io.read;
            sum.written += io.written;
        }
    return sum;
}

void set_file_attributes(std::string_view win_path, uint32_t bits) {
    with_state([&](json::Json& s, bool& changed) {
        json::Json& map = s["fileAttributes"];
        if (!map.is_object()) map = json::Json::object();
        // The old entry goes first, whatever its spelling, since extra_attributes joins the bits
        // of all matching keys and old bits would linger. The break is needed because erase
        // invalidates the iterator.
        for (auto e = map.begin(); e != map.end(); ++e)
            if (winpath::equals(e.key(), win_path)) {
                map.erase(e.key());
                break;
            }
        if (bits) map[std::string(win_path)] = bits;
        // With bits 0 the call only removes, which can leave the map empty. map refers into s, so
        // it must not be used after this erase.
        if (map.empty()) s.erase("fileAttributes");
        changed = true;
    });
}

}  // namespace zt::sim
