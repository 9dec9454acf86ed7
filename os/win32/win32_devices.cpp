#include "os/win32/win32_devices.h"

#include <windows.h>

#include "os/win32/win32_handle.h"

namespace os::win32 {
namespace {

HANDLE toHandle(DeviceHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

DeviceHandle Win32Devices::open(const std::wstring& name) {
    const HANDLE device = CreateFileW(name.c_str(), 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    return reinterpret_cast<DeviceHandle>(device);
}

void Win32Devices::close(DeviceHandle handle) {
    if (handle != kInvalidDevice) CloseHandle(toHandle(handle));
}

IoControlResult Win32Devices::ioControl(DeviceHandle handle, std::uint32_t code, const Bytes& request, Bytes& reply) {
    IoControlResult result;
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
    if (!done && GetLastError() != ERROR_IO_PENDING) {
        result.error = GetLastError();
        return result;
    }
    // Also for a request that completed at once: only the overlapped result counts the reply bytes.
    if (!GetOverlappedResult(toHandle(handle), &overlapped, &returned, TRUE)) {
        result.error = GetLastError();
        result.pended = !done;
        return result;
    }
    result.status = IoControlResult::Status::Completed;
    result.bytesReturned = returned;
    return result;
}

}  // namespace os::win32
