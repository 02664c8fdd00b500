#include "platform/fs.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>

#include "common/winpath.h"
#include "platform/windows/win_util.h"

namespace zt::win {

std::wstring path_w(std::string_view path) {
    // Short paths keep Win32's own parsing (it accepts '/'); long ones need the verbatim form, in
    // which "." and ".." are names like any other: resolve them first, as Win32 would have.
    if (path.size() < 240 || !winpath::is_absolute(path) || text::istarts_with_ascii(path, "\\\\?\\"))
        return wide(path);
    const auto norm = winpath::resolve_dots(path);
    if (winpath::is_unc(norm)) return L"\\\\?\\UNC\\" + wide(std::string_view(norm).substr(2));
    return L"\\\\?\\" + wide(norm);
}

OsResult<std::string> drive_path(std::string_view device_path) {
    const DWORD drives = ::GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (1u << i))) continue;
        const wchar_t drive[3] = {static_cast<wchar_t>(L'A' + i), L':', L'\0'};
        // The first name of the answer is the drive's device now.
        wchar_t target[MAX_PATH + 1] = {};
        if (!::QueryDosDeviceW(drive, target, MAX_PATH)) continue;
        const std::string device = narrow(target);
        if (device.empty() || device_path.size() <= device.size() || device_path[device.size()] != '\\' ||
            !text::iequals_ascii(device_path.substr(0, device.size()), device))
            continue;
        return std::string(1, static_cast<char>('A' + i)) + ":" + std::string(device_path.substr(device.size()));
    }
    return err(os_error(ERROR_PATH_NOT_FOUND));
}

}  // namespace zt::win

namespace zt::fs {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kChunk = 1u << 20;

int64_t unix_from_filetime(const FILETIME& ft) {
    const uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr uint64_t kEpochDiff = 116444736000000000ull;  // 1601-01-01 to 1970-01-01 in 100 ns
    return (static_cast<int64_t>(t) - static_cast<int64_t>(kEpochDiff)) / 10'000'000;
}

// Attributes without following a reparse point; INVALID_FILE_ATTRIBUTES with the last error set.
DWORD attributes(std::string_view path) { return ::GetFileAttributesW(win::path_w(path).c_str()); }

Result<void, OsError> write_all(HANDLE h, std::string_view data) {
    size_t off = 0;
    while (off < data.size()) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - off, kChunk));
        DWORD done = 0;
        if (!::WriteFile(h, data.data() + off, want, &done, nullptr)) return err(win::last_error());
        if (done == 0) return err(win::error_of(ERROR_WRITE_FAULT));
        off += done;
    }
    return {};
}

}  // namespace

OsResult<Metadata> metadata(std::string_view path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!::GetFileAttributesExW(win::path_w(path).c_str(), GetFileExInfoStandard, &d)) return err(win::last_error());
    Metadata m;
    m.is_dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    m.is_reparse_point = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    m.size = m.is_dir ? 0 : (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    m.modified_unix = unix_from_filetime(d.ftLastWriteTime);
    m.attributes = d.dwFileAttributes;
    m.modified_filetime = (static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
    return m;
}

bool exists(std::string_view path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool is_dir(std::string_view path) {
    const DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

OsResult<std::string> read_file(std::string_view path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened: access denied, as wanted.
    win::Handle h(::CreateFileW(win::path_w(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) return err(win::last_error());
    std::string out;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) out.reserve(static_cast<size_t>(size.QuadPart));
    char buf[65536];
    while (true) {
        DWORD n = 0;
        if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return err(win::last_error());
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

OsResult<std::string> read_at(std::string_view path, uint64_t offset, uint64_t max_bytes) {
    win::Handle h(::CreateFileW(win::path_w(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return err(win::last_error());
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(h.get(), to, nullptr, FILE_BEGIN)) return err(win::last_error());
    std::string out;
    char buf[65536];
    while (out.size() < max_bytes) {
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(sizeof buf, max_bytes - out.size()));
        DWORD n = 0;
        if (!::ReadFile(h.get(), buf, want, &n, nullptr)) return err(win::last_error());
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

struct WriteFile::Impl {
    win::Handle h;
};

WriteFile::WriteFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

uintptr_t WriteFile::native() const {
    return impl_ && impl_->h.valid() ? reinterpret_cast<uintptr_t>(impl_->h.get()) : 0;
}
WriteFile::WriteFile(WriteFile&&) noexcept = default;
WriteFile& WriteFile::operator=(WriteFile&&) noexcept = default;
WriteFile::~WriteFile() = default;

OsResult<WriteFile> WriteFile::create(std::string_view path) {
    HANDLE h = ::CreateFileW(win::path_w(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return err(win::last_error());
    auto impl = std::make_unique<Impl>();
    impl->h = win::Handle(h);
    return WriteFile(std::move(impl));
}

OsResult<WriteFile> WriteFile::open_append(std::string_view path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end.
    HANDLE h = ::CreateFileW(win::path_w(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return err(win::last_error());
    auto impl = std::make_unique<Impl>();
    impl->h = win::Handle(h);
    return WriteFile(std::move(impl));
}

OsResult<WriteFile> WriteFile::create_new(std::string_view path) {
    // CREATE_NEW fails on any existing name; with FILE_FLAG_OPEN_REPARSE_POINT a link is never followed.
    HANDLE h = ::CreateFileW(win::path_w(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return err(win::last_error());
    auto impl = std::make_unique<Impl>();
    impl->h = win::Handle(h);
    return WriteFile(std::move(impl));
}

Result<void, OsError> WriteFile::write(std::string_view data) {
    if (!impl_ || !impl_->h.valid()) return err(win::error_of(ERROR_INVALID_HANDLE));
    return write_all(impl_->h.get(), data);
}

Result<void, OsError> WriteFile::flush() {
    if (!impl_ || !impl_->h.valid()) return err(win::error_of(ERROR_INVALID_HANDLE));
    if (!::FlushFileBuffers(impl_->h.get())) return err(win::last_error());
    return {};
}

Result<void, OsError> WriteFile::close() {
    if (!impl_ || !impl_->h.valid()) return err(win::error_of(ERROR_INVALID_HANDLE));
    if (!::CloseHandle(impl_->h.release())) return err(win::last_error());
    return {};
}

Result<void, OsError> append_file(std::string_view path, std::string_view data) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end, so other writers
    // (the elevated worker, a second copy of the program) may append at the same time.
    win::Handle h(::CreateFileW(win::path_w(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!h.valid()) return err(win::last_error());
    return write_all(h.get(), data);
}

namespace {

Result<void, OsError> move_file(std::string_view from, std::string_view to, DWORD extra_flags) {
    const DWORD src = attributes(from);
    if (src == INVALID_FILE_ATTRIBUTES) return err(win::last_error());
    const DWORD dst = attributes(to);
    const bool same = winpath::equals(from, to);  // a change of case only
    // Files are replaced; a folder is never moved over anything, nor anything over a folder.
    if (dst != INVALID_FILE_ATTRIBUTES && !same &&
        ((src & FILE_ATTRIBUTE_DIRECTORY) || (dst & FILE_ATTRIBUTE_DIRECTORY)))
        return err(win::error_of(ERROR_ACCESS_DENIED));
    const DWORD flags = ((src & FILE_ATTRIBUTE_DIRECTORY) ? 0 : MOVEFILE_REPLACE_EXISTING) | extra_flags;
    if (!::MoveFileExW(win::path_w(from).c_str(), win::path_w(to).c_str(), flags)) return err(win::last_error());
    return {};
}

}  // namespace

Result<void, OsError> rename(std::string_view from, std::string_view to) { return move_file(from, to, 0); }

Result<void, OsError> rename_durable(std::string_view from, std::string_view to) {
    return move_file(from, to, MOVEFILE_WRITE_THROUGH);
}

Result<void, OsError> rename_no_replace(std::string_view from, std::string_view to) {
    if (!::MoveFileExW(win::path_w(from).c_str(), win::path_w(to).c_str(), 0)) return err(win::last_error());
    return {};
}

Result<void, OsError> set_modified_time(std::string_view path, uint64_t filetime) {
    // FILE_FLAG_OPEN_REPARSE_POINT: the link itself; BACKUP_SEMANTICS: folders too.
    win::Handle h(::CreateFileW(win::path_w(path).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return err(win::last_error());
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(filetime);
    ft.dwHighDateTime = static_cast<DWORD>(filetime >> 32);
    if (!::SetFileTime(h.get(), nullptr, nullptr, &ft)) return err(win::last_error());
    return {};
}

Result<void, OsError> copy_file(std::string_view from, std::string_view to) {
    if (!::CopyFileW(win::path_w(from).c_str(), win::path_w(to).c_str(), FALSE)) return err(win::last_error());
    return {};
}

Result<void, OsError> remove_file(std::string_view path) {
    const auto w = win::path_w(path);
    const DWORD a = ::GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return err(win::last_error());
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
        // A link to a folder is removed as a folder; a real folder is not a file.
        if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) return err(win::error_of(ERROR_ACCESS_DENIED));
        if (!::RemoveDirectoryW(w.c_str())) return err(win::last_error());
        return {};
    }
    if (::DeleteFileW(w.c_str())) return {};
    const DWORD e = ::GetLastError();
    // A read-only file is removed like any other.
    if (e == ERROR_ACCESS_DENIED && (a & FILE_ATTRIBUTE_READONLY) &&
        ::SetFileAttributesW(w.c_str(), a & ~FILE_ATTRIBUTE_READONLY)) {
        if (::DeleteFileW(w.c_str())) return {};
        const DWORD e2 = ::GetLastError();
        ::SetFileAttributesW(w.c_str(), a);
        return err(win::error_of(e2));
    }
    return err(win::error_of(e));
}

struct HeldFile::Impl {
    win::Handle h;
};

HeldFile::HeldFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HeldFile::HeldFile(HeldFile&&) noexcept = default;
HeldFile& HeldFile::operator=(HeldFile&&) noexcept = default;
HeldFile::~HeldFile() = default;

void HeldFile::close() { impl_.reset(); }

bool HeldFile::held() const { return impl_ && impl_->h.valid(); }

OsResult<HeldFile> HeldFile::create(std::string_view path, std::string_view data) {
    if (attributes(path) != INVALID_FILE_ATTRIBUTES) {
        if (auto gone = remove_file(path); !gone) return err(gone.error());
    }
    // Others may read while it is held, never write, delete or rename it.
    HANDLE h = ::CreateFileW(win::path_w(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return err(win::last_error());
    auto impl = std::make_unique<Impl>();
    impl->h = win::Handle(h);
    if (auto w = write_all(h, data); !w) return err(w.error());
    if (!::FlushFileBuffers(h)) return err(win::last_error());
    return HeldFile(std::move(impl));
}

namespace {

// The rest of an open file, `size` bytes as its size was read (reserved first); kFileTooLarge
// past max_bytes.
OsResult<std::string> read_rest(HANDLE h, uint64_t size, uint64_t max_bytes) {
    if (size > max_bytes) return err(win::error_of(kFileTooLarge));
    std::string out;
    out.reserve(static_cast<size_t>(size));
    std::vector<char> chunk(1 << 16);
    while (true) {
        DWORD n = 0;
        if (!::ReadFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr)) return err(win::last_error());
        if (n == 0) break;
        if (out.size() + n > max_bytes) return err(win::error_of(kFileTooLarge));
        out.append(chunk.data(), n);
    }
    return out;
}

// A plain file on a disk: never a pipe or a device, whose reads could wait for a writer, a folder
// or a link.
OsResult<void> plain_disk_file(HANDLE h) {
    if (::GetFileType(h) != FILE_TYPE_DISK) return err(win::error_of(ERROR_ACCESS_DENIED));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return err(win::last_error());
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return err(win::error_of(kReparsePointRefused));
    if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return err(win::error_of(ERROR_ACCESS_DENIED));
    return {};
}

// The open handle of a plain file reached without a reparse point anywhere on its path; the file
// read whole into bytes.
OsResult<win::Handle> open_read_unlinked(std::string_view path, uint64_t max_bytes, std::string& bytes) {
    const std::string norm = winpath::normalize(path);
    // Every folder below the prefix, and the file, by name.
    std::string cur = winpath::prefix(norm) + "\\";
    for (const auto& c : winpath::components(norm)) {
        cur = winpath::join(cur, c);
        const DWORD a = attributes(cur);
        if (a == INVALID_FILE_ATTRIBUTES) return err(win::last_error());
        if (a & FILE_ATTRIBUTE_REPARSE_POINT) return err(win::error_of(kReparsePointRefused));
        if (a & FILE_ATTRIBUTE_DEVICE) return err(win::error_of(ERROR_ACCESS_DENIED));
    }
    // Read-only; writers already holding the file (the requester) are tolerated, deleting is not.
    win::Handle h(::CreateFileW(win::path_w(norm).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return err(win::last_error());
    if (auto plain = plain_disk_file(h.get()); !plain) return err(plain.error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) return err(win::last_error());
    if (info.nNumberOfLinks > 1) return err(win::error_of(kLinkedFileRefused));
    // The file the handle reached must be the one the path names (no folder swapped for a link meanwhile).
    std::vector<wchar_t> buf(MAX_PATH + 1);
    std::string final_path;
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return err(win::last_error());
        if (n < buf.size()) {
            final_path = win::narrow(std::wstring_view(buf.data(), n));
            break;
        }
        buf.resize(n + 1);
    }
    if (text::istarts_with_ascii(final_path, "\\\\?\\")) final_path.erase(0, 4);
    if (!winpath::equals(final_path, norm)) return err(win::error_of(kReparsePointRefused));
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    auto read = read_rest(h.get(), size, max_bytes);
    if (!read) return err(read.error());
    bytes = std::move(*read);
    return h;
}

}  // namespace

OsResult<std::string> read_file_unlinked(std::string_view path, uint64_t max_bytes) {
    std::string bytes;
    auto h = open_read_unlinked(path, max_bytes, bytes);
    if (!h) return err(h.error());
    return bytes;
}

OsResult<HeldFile> HeldFile::read_unlinked(std::string_view path, uint64_t max_bytes, std::string& bytes) {
    auto h = open_read_unlinked(path, max_bytes, bytes);
    if (!h) return err(h.error());
    // The handle shares no deleting: while it is open the file can be neither deleted nor renamed.
    auto impl = std::make_unique<Impl>();
    impl->h = std::move(*h);
    return HeldFile(std::move(impl));
}

OsResult<HeldFile> HeldFile::open_read_only(std::string_view path, uint64_t max_bytes, std::string& bytes) {
    // Read sharing only: while this handle is open nobody may write, delete or rename the file
    // (an open asking for that fails with a sharing violation), and an open for writing already
    // there makes this one fail. Running it needs only read sharing.
    win::Handle h(::CreateFileW(win::path_w(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return err(win::last_error());
    if (auto plain = plain_disk_file(h.get()); !plain) return err(plain.error());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h.get(), &size)) return err(win::last_error());
    auto read = read_rest(h.get(), static_cast<uint64_t>(size.QuadPart), max_bytes);
    if (!read) return err(read.error());
    bytes = std::move(*read);
    auto impl = std::make_unique<Impl>();
    impl->h = std::move(h);
    return HeldFile(std::move(impl));
}

OsResult<WriteFile> WriteFile::create_new_unlinked(std::string_view path) {
    const std::string norm = winpath::normalize(path);
    const auto parts = winpath::components(norm);
    if (parts.empty()) return err(win::error_of(ERROR_INVALID_NAME));
    // Every folder below the prefix, by name.
    std::string cur = winpath::prefix(norm) + "\\";
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        cur = winpath::join(cur, parts[i]);
        const DWORD a = attributes(cur);
        if (a == INVALID_FILE_ATTRIBUTES) return err(win::last_error());
        if (a & FILE_ATTRIBUTE_REPARSE_POINT) return err(win::error_of(kReparsePointRefused));
    }
    win::Handle h(::CreateFileW(win::path_w(norm).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return err(win::last_error());
    // The file the handle created must be the one the path names (no folder swapped meanwhile).
    std::vector<wchar_t> buf(MAX_PATH + 1);
    std::string final_path;
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) break;
        if (n < buf.size()) {
            final_path = win::narrow(std::wstring_view(buf.data(), n));
            break;
        }
        buf.resize(n + 1);
    }
    if (text::istarts_with_ascii(final_path, "\\\\?\\")) final_path.erase(0, 4);
    if (final_path.empty() || !winpath::equals(final_path, norm)) {
        // Wherever it ended up, the file this handle created goes, and nothing else.
        FILE_DISPOSITION_INFO gone{};
        gone.DeleteFile = TRUE;
        ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone);
        return err(win::error_of(kReparsePointRefused));
    }
    auto impl = std::make_unique<Impl>();
    impl->h = std::move(h);
    return WriteFile(std::move(impl));
}

Result<void, OsError> remove_dir(std::string_view path) {
    const auto w = win::path_w(path);
    const DWORD a = ::GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) && !(a & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!::DeleteFileW(w.c_str())) return err(win::last_error());
        return {};
    }
    if (!::RemoveDirectoryW(w.c_str())) return err(win::last_error());
    return {};
}

Result<void, OsError> create_dir_new(std::string_view path) {
    // CreateDirectoryW fails with ERROR_ALREADY_EXISTS whatever has the name, a link included.
    if (!::CreateDirectoryW(win::path_w(path).c_str(), nullptr)) return err(win::last_error());
    return {};
}

Result<void, OsError> create_dirs(std::string_view path) {
    std::string cur = winpath::prefix(path);
    if (cur.empty()) return err(win::error_of(ERROR_PATH_NOT_FOUND));
    cur += '\\';
    for (const auto& c : winpath::components(path)) {
        cur = winpath::join(cur, c);
        const auto w = win::path_w(cur);
        DWORD a = ::GetFileAttributesW(w.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) {
            if (::CreateDirectoryW(w.c_str(), nullptr)) continue;
            const DWORD e = ::GetLastError();
            a = ::GetFileAttributesW(w.c_str());  // made meanwhile by someone else?
            if (a == INVALID_FILE_ATTRIBUTES) return err(win::error_of(e));
        }
        if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return err(win::error_of(ERROR_ALREADY_EXISTS));
    }
    return {};
}

OsResult<std::vector<DirEntry>> list_dir(std::string_view path) {
    std::vector<DirEntry> out;
    WIN32_FIND_DATAW fd{};
    HANDLE h = ::FindFirstFileExW(win::path_w(winpath::join(path, "*")).c_str(), FindExInfoBasic, &fd,
                                  FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        // Report the folder itself: missing (2 or 3), not a folder (267), or else the search's error.
        const DWORD a = attributes(path);
        if (a == INVALID_FILE_ATTRIBUTES) return err(win::last_error());
        if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return err(win::error_of(ERROR_DIRECTORY));
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES) return out;  // an empty drive root
        return err(win::error_of(e));
    }
    do {
        std::wstring_view name(fd.cFileName);
        if (name == L"." || name == L"..") continue;
        DirEntry de;
        de.name = win::narrow(name);
        de.is_dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        de.is_reparse_point = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        out.push_back(std::move(de));
    } while (::FindNextFileW(h, &fd));
    const DWORD e = ::GetLastError();
    ::FindClose(h);
    if (e != ERROR_NO_MORE_FILES) return err(win::error_of(e));
    return out;
}

std::string temp_path() {
    using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
    static const auto get2 = [] {
        HMODULE k = ::GetModuleHandleW(L"kernel32.dll");
        return k ? reinterpret_cast<GetTempPath2>(reinterpret_cast<void*>(::GetProcAddress(k, "GetTempPath2W")))
                 : nullptr;
    }();
    wchar_t buf[MAX_PATH + 2];
    // At most MAX_PATH+1 characters by their contract.
    const DWORD n = get2 ? get2(MAX_PATH + 2, buf) : ::GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp\\";
    return win::narrow(std::wstring_view(buf, n));
}

std::string temp_dir() { return winpath::normalize(temp_path()); }

namespace {

std::string sid_text(PSID sid) {
    if (!sid || !::IsValidSid(sid)) return {};
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return {};
    std::string out = win::narrow(text);
    ::LocalFree(text);
    return out;
}

// The SID an entry names: right after the mask, or after the object-type GUIDs an object entry
// may carry; none for a layout not known here.
PSID ace_sid(void* ace) {
    auto* header = static_cast<ACE_HEADER*>(ace);
    switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_DENIED_ACE_TYPE:
    case SYSTEM_AUDIT_ACE_TYPE:
    case SYSTEM_ALARM_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case SYSTEM_AUDIT_CALLBACK_ACE_TYPE:
    case SYSTEM_MANDATORY_LABEL_ACE_TYPE:
        return &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE: {
        auto* o = static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(ace);
        auto* at = reinterpret_cast<BYTE*>(&o->ObjectType);
        if (o->Flags & ACE_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
        if (o->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
        return at;
    }
    default:
        return nullptr;
    }
}

}  // namespace

OsResult<Security> security(std::string_view path) {
    // The object itself: a link is opened, not followed; folders too.
    win::Handle h(::CreateFileW(win::path_w(path).c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return err(win::last_error());
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD r = ::GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &sd);
    if (r != ERROR_SUCCESS) return err(win::error_of(r));
    struct Free {
        PSECURITY_DESCRIPTOR p;
        ~Free() { ::LocalFree(p); }
    } free_sd{sd};
    Security out;
    out.owner = sid_text(owner);
    if (!dacl) return out;
    out.has_dacl = true;
    ACL_SIZE_INFORMATION size{};
    if (!::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) return err(win::last_error());
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* raw = nullptr;
        if (!::GetAce(dacl, i, &raw)) return err(win::last_error());
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        Ace a;
        a.type = header->AceType;
        a.flags = header->AceFlags;
        // Every entry carries its mask right after the header.
        a.mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(raw)->Mask;
        a.sid = sid_text(ace_sid(raw));
        out.dacl.push_back(std::move(a));
    }
    return out;
}

OsResult<bool> access_allowed(std::string_view path, uint32_t desired) {
    // The object itself: a link is opened, not followed.
    win::Handle h(::CreateFileW(win::path_w(path).c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return err(win::last_error());
    // AccessCheck wants the owner and the group as well as the list.
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD r = ::GetSecurityInfo(h.get(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr, nullptr, &sd);
    if (r != ERROR_SUCCESS) return err(win::error_of(r));
    struct Free {
        PSECURITY_DESCRIPTOR p;
        ~Free() { ::LocalFree(p); }
    } free_sd{sd};
    HANDLE process_token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process_token))
        return err(win::last_error());
    win::Handle primary(process_token);
    // AccessCheck takes an impersonation token: an identification copy of this process's own.
    HANDLE copy = nullptr;
    if (!::DuplicateToken(primary.get(), SecurityIdentification, &copy)) return err(win::last_error());
    win::Handle token(copy);
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    DWORD wanted = desired;
    ::MapGenericMask(&wanted, &mapping);
    // Room for the privileges the check may name (none for these rights).
    alignas(PRIVILEGE_SET) unsigned char privileges[sizeof(PRIVILEGE_SET) + 8 * sizeof(LUID_AND_ATTRIBUTES)] = {};
    DWORD privileges_size = sizeof privileges;
    DWORD granted = 0;
    BOOL status = FALSE;
    if (!::AccessCheck(sd, token.get(), wanted, &mapping, reinterpret_cast<PPRIVILEGE_SET>(privileges),
                       &privileges_size, &granted, &status))
        return err(win::last_error());
    return status != FALSE && (granted & wanted) == wanted;
}

OsResult<std::string> canonicalize(std::string_view path) {
    win::Handle h(::CreateFileW(win::path_w(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return err(win::last_error());
    std::vector<wchar_t> buf(MAX_PATH + 1);
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return err(win::last_error());
        if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
        buf.resize(n + 1);  // n is the size needed, terminator included
    }
}

bool network_drive(std::string_view path) {
    const std::string drive = winpath::prefix(path);
    if (drive.size() != 2 || drive[1] != ':') return false;
    // The root with its trailing separator: without it the call answers DRIVE_NO_ROOT_DIR.
    return ::GetDriveTypeW(win::wide(drive + "\\").c_str()) == DRIVE_REMOTE;
}

}  // namespace zt::fs
