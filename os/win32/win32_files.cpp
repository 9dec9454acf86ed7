/*
 * Wraps the wide-character Win32 file calls, keeping no state from one call to the next. The
 * folder getters retry with a larger buffer until the text fits, and an empty string means that
 * the call failed. Reading and writing move whole files through a ScopedHandle in bounded chunks.
 * The reason for a failure is left in the thread's last error, which ScopedHandle preserves while
 * closing; access is the exception and reports errno.
 */
#include "os/win32/win32_files.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <io.h>

#include "os/win32/win32_handle.h"

namespace os::win32 {
namespace {

// Calls a Win32 "fill this buffer" function whose result is the length it needs when the buffer is too
// small, growing the buffer until the text fits.
template <class Fill>
std::wstring grownText(DWORD initial, Fill fill) {
    std::wstring text(initial, L'\0');
    // This loops instead of retrying once because the text may have grown between two calls, as
    // when another thread changes the current directory.
    for (;;) {
        const DWORD length = fill(text.data(), static_cast<DWORD>(text.size()));
        if (length == 0) return {};
        // On success the result leaves out the terminator, so it is below the buffer size; when
        // the buffer is too small the result counts the terminator. A text of 299 characters makes
        // a buffer of 260 answer 300; the buffer grows to 301, the next call answers 299 and the
        // text is cut to that.
        if (length < text.size()) {
            text.resize(length);
            return text;
        }
        text.resize(length + 1);
    }
}

// ReadFile and WriteFile take a DWORD count, which a 64-bit size may exceed, so each request is
// capped at 1,048,576 bytes.
constexpr DWORD kChunk = 1u << 20;

}  // namespace

std::wstring Win32FileSystem::modulePath() {
    // GetModuleFileNameW answers the buffer size, not the needed size, when the path is cut.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A length equal to the buffer size means a cut path, so only a smaller one is accepted.
        // With no needed size to go by, the buffer doubles: 260, 520, 1040.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring Win32FileSystem::currentDirectory() {
    return grownText(MAX_PATH, [](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
}

bool Win32FileSystem::setCurrentDirectory(const std::wstring& path) {
    return SetCurrentDirectoryW(path.c_str()) != FALSE;
}

std::wstring Win32FileSystem::tempPath() {
    return grownText(MAX_PATH + 1, [](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); });
}

std::wstring Win32FileSystem::systemDirectory() {
    return grownText(MAX_PATH, [](wchar_t* buffer, DWORD size) { return GetSystemDirectoryW(buffer, size); });
}

std::vector<FileEntry> Win32FileSystem::list(const std::wstring& pattern) {
    std::vector<FileEntry> entries;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    // The last error of FindFirstFileW tells the caller whether nothing matched or the search
    // itself failed.
    if (find == INVALID_HANDLE_VALUE) return entries;
    do {
        const std::wstring name = data.cFileName;
        // In a do-while loop, continue still evaluates the condition, so the search moves on to
        // the next entry.
        if (name == L"." || name == L"..") continue;
        FileEntry entry;
        entry.name = name;
        entry.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        entry.hidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        // Windows splits the size in two halves: high 1 and low 5 give 4294967301. The cast must
        // come before the shift, which would otherwise be done in 32 bits.
        entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        entries.push_back(std::move(entry));
    } while (FindNextFileW(find, &data));
    // Taken before FindClose can change it. ERROR_NO_MORE_FILES marks a complete listing; another
    // code means that it broke off and the entries are only part of it.
    const DWORD error = GetLastError();
    FindClose(find);
    // A listing that held only "." and ".." is as empty as one that matched nothing.
    SetLastError(entries.empty() ? ERROR_FILE_NOT_FOUND : error);
    return entries;
}

int Win32FileSystem::access(const std::wstring& path, int mode, int* err) {
    errno = 0;
    const int result = _waccess(path.c_str(), mode);
    // On success errno has no meaning, so the caller gets 0.
    if (err != nullptr) *err = result == 0 ? 0 : errno;
    return result;
}

bool Win32FileSystem::readFile(const std::wstring& path, Bytes& out) {
    // Sharing for reading and writing lets the file be read while another program has it open for
    // writing.
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return false;
    // Refused here as an ordinary failure, because assign would throw for a size the container
    // cannot hold.
    if (static_cast<std::uint64_t>(size.QuadPart) > out.max_size()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // Failures before this point leave the caller's buffer as it was; a failed ReadFile later
    // leaves it partly filled, so it counts only when the result is true. An empty file skips the
    // loop and succeeds.
    out.assign(static_cast<std::size_t>(size.QuadPart), 0);
    std::size_t done = 0;
    while (done < out.size()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, kChunk));
        DWORD got = 0;
        if (!ReadFile(file.get(), out.data() + done, want, &got, nullptr)) return false;
        if (got == 0) break;  // the file shrank while we read it
        done += got;
    }
    out.resize(done);
    return true;
}

bool Win32FileSystem::writeFile(const std::wstring& path, const Bytes& data, bool hidden) {
    // A share mode of 0 keeps others from opening the file while it is half written. CREATE_ALWAYS
    // discards the content of an existing file.
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, kChunk));
        DWORD written = 0;
        if (!WriteFile(file.get(), data.data() + done, want, &written, nullptr)) return false;
        done += written;
    }
    return true;
}

bool Win32FileSystem::deleteFile(const std::wstring& path) { return DeleteFileW(path.c_str()) != FALSE; }

bool Win32FileSystem::copyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) {
    return CopyFileW(from.c_str(), to.c_str(), failIfExists ? TRUE : FALSE) != FALSE;
}

bool Win32FileSystem::createDirectory(const std::wstring& path) {
    return CreateDirectoryW(path.c_str(), nullptr) != FALSE;
}

bool Win32FileSystem::removeDirectory(const std::wstring& path) { return RemoveDirectoryW(path.c_str()) != FALSE; }

bool Win32FileSystem::setReadOnly(const std::wstring& path, bool readOnly) {
    // The current attributes are read first so that changing one bit keeps the others, such as
    // hidden.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    attributes = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
    // A file whose only attribute was read-only ends up with 0 once the bit is cleared;
    // FILE_ATTRIBUTE_NORMAL is how Windows expresses having no other attribute.
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesW(path.c_str(), attributes) != FALSE;
}

}  // namespace os::win32
