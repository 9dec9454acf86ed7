// Device objects opened by name and driven with I/O-control requests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "os/types.h"

namespace os {

using DeviceHandle = std::uintptr_t;
// The one value that stands for "no device": what a failed open returns and what a closed handle holds.
constexpr DeviceHandle kInvalidDevice = static_cast<DeviceHandle>(-1);

// CreateFileW's desired access and share mode bits as Windows numbers them.
enum : std::uint32_t {
    kDeviceAccessNone = 0,
    kGenericRead = 0x80000000u,
    kGenericWrite = 0x40000000u,
    kShareNone = 0,
    kShareRead = 1,
    kShareWrite = 2,
};

// How a device is opened (always OPEN_EXISTING, no security attributes, no template). An overlapped
// handle's requests are issued with a completion event and waited for with GetOverlappedResult; a
// synchronous handle's requests return when they are done.
struct DeviceOpenMode {
    std::uint32_t access = kDeviceAccessNone;
    std::uint32_t share = kShareNone;
    bool overlapped = false;
};

struct IoControlResult {
    enum class Status { Completed, Failed, NoEvent };
    Status status = Status::Failed;
    std::uint32_t error = 0;          // system error code when the request failed
    std::uint32_t bytesReturned = 0;  // reply bytes when it completed
    bool pended = false;              // a failure reported on completion rather than when the request was issued
};

class Devices {
public:
    virtual ~Devices() = default;
    // CreateFileW on a device name ("\\.\NAME" or an interface path "\\?\..."); kInvalidDevice with
    // lastError() set when the device is absent or refuses the access asked for.
    virtual DeviceHandle open(const std::wstring& name, const DeviceOpenMode& mode) = 0;
    virtual void close(DeviceHandle handle) = 0;
    // One DeviceIoControl, waited for without limit. `reply` is sized to its capacity by the caller; the
    // device fills at most that many bytes. NoEvent: the completion event of an overlapped handle could
    // not be created.
    virtual IoControlResult ioControl(DeviceHandle handle, std::uint32_t code, const Bytes& request,
                                      Bytes& reply) = 0;
};

// Owns one open device handle and closes it when it goes out of scope.
class ScopedDevice {
public:
    ScopedDevice() = default;
    ScopedDevice(Devices& devices, DeviceHandle handle) : devices_(&devices), handle_(handle) {}
    static ScopedDevice open(Devices& devices, const std::wstring& name, const DeviceOpenMode& mode) {
        return ScopedDevice(devices, devices.open(name, mode));
    }
    ~ScopedDevice() { reset(); }
    ScopedDevice(ScopedDevice&& other) noexcept
        : devices_(other.devices_), handle_(std::exchange(other.handle_, kInvalidDevice)) {}
    ScopedDevice& operator=(ScopedDevice&& other) noexcept {
        if (this != &other) {
            reset();
            devices_ = other.devices_;
            handle_ = std::exchange(other.handle_, kInvalidDevice);
        }
        return *this;
    }
    ScopedDevice(const ScopedDevice&) = delete;
    ScopedDevice& operator=(const ScopedDevice&) = delete;

    bool valid() const { return handle_ != kInvalidDevice; }
    DeviceHandle get() const { return handle_; }
    void reset() {
        if (valid() && devices_) devices_->close(handle_);
        handle_ = kInvalidDevice;
    }

private:
    Devices* devices_ = nullptr;
    DeviceHandle handle_ = kInvalidDevice;
};

}  // namespace os
