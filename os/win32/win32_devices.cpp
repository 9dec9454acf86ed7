/*
 * Opens devices and runs their I/O-control requests so that the caller sees a blocking call either
 * way. Handles opened for overlapped I/O are noted in a set under a lock; ioControl consults it to
 * pick its path, and close removes the entry. Failures come back in the result with the system's
 * error.
 */
#include "os/win32/win32_devices.h"

#include <windows.h>

#include "os/win32/win32_handle.h"

namespace os::win32 {
namespace {

HANDLE toHandle(DeviceHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

DeviceHandle Win32Devices::open(const std::wstring& name, const DeviceOpenMode& mode) {
    const HANDLE device = CreateFileW(name.c_str(), mode.access, mode.share, nullptr, OPEN_EXISTING,
                                      mode.overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    const DeviceHandle handle = reinterpret_cast<DeviceHandle>(device);
    if (handle != kInvalidDevice && mode.overlapped) {
        std::lock_guard<std::mutex> guard(lock_);
        overlapped_.insert(handle);
    }
    return handle;
}

void Win32Devices::close(DeviceHandle handle) {
    if (handle == kInvalidDevice) return;
    {
        // The entry goes before the handle is closed. Once closed, its value may be given to a
        // device that another thread is opening, and a later erase would remove that thread's new
        // entry.
        std::lock_guard<std::mutex> guard(lock_);
        overlapped_.erase(handle);
    }
    CloseHandle(toHandle(handle));
}

bool Win32Devices::overlapped(DeviceHandle handle) {
    std::lock_guard<std::mutex> guard(lock_);
    return overlapped_.count(handle) != 0;
}

IoControlResult Win32Devices::ioControl(DeviceHandle handle, std::uint32_t code, const Bytes& request, Bytes& reply) {
    IoControlResult result;
    if (!overlapped(handle)) {
        DWORD returned = 0;
        if (!DeviceIoControl(toHandle(handle), code, const_cast<std::uint8_t*>(request.empty() ? nullptr : request.data()),
                             static_cast<DWORD>(request.size()), reply.empty() ? nullptr : reply.data(),
                             static_cast<DWORD>(reply.size()), &returned, nullptr)) {
            result.error = GetLastError();
            return result;
        }
        result.status = IoControlResult::Status::Completed;
        result.bytesReturned = returned;
        return result;
    }
    // Each request has its own event, so requests running on one handle at the same time cannot
    // take each other's completion signal.
    ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) {
        result.status = IoControlResult::Status::NoEvent;
        result.error = GetLastError();
        return result;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD returned = 0;
    const BOOL done = DeviceIoControl(
        toHandle(handle), code, const_cast<std::uint8_t*>(request.empty() ? nullptr : request.data()),
        static_cast<DWORD>(request.size()), reply.empty() ? nullptr : reply.data(), static_cast<DWORD>(reply.size()),
        &returned, &overlapped);
    // ERROR_IO_PENDING only means that the request is still running. The wait below must then end
    // before this function returns, because the system still writes to `overlapped` and `reply`.
    if (!done && GetLastError() != ERROR_IO_PENDING) {
        result.error = GetLastError();
        return result;
    }
    // Also for a request that completed at once: only the overlapped result counts the reply bytes.
    if (!GetOverlappedResult(toHandle(handle), &overlapped, &returned, TRUE)) {
        result.error = GetLastError();
        // Tells a request that failed after it was left pending from one that DeviceIoControl had
        // completed at once.
        result.pended = !done;
        return result;
    }
    result.status = IoControlResult::Status::Completed;
    result.bytesReturned = returned;
    return result;
}

}  // namespace os::win32
