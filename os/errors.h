// The system error codes (GetLastError values) that programs, adapters and simulated devices name, in
// one place. The values are Windows' own.
#pragma once

#include <cstdint>

namespace os {

// Registry calls return this as their status, while calls that answer false leave their code in
// lastError().
constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
// From DeviceInfoSet::registryProperty this means that the device lacks the property, not that its
// data is damaged.
constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kErrorNotReady = 21;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorNotSupported = 50;
constexpr std::uint32_t kErrorFileExists = 80;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorSemTimeout = 121;
// registryProperty reports a buffer that is too small with this code, but Registry::queryValue
// uses kErrorMoreData, so a retry with a larger capacity must test the right one.
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorModNotFound = 126;
constexpr std::uint32_t kErrorProcNotFound = 127;
constexpr std::uint32_t kErrorDirNotEmpty = 145;
constexpr std::uint32_t kErrorBusy = 170;
constexpr std::uint32_t kErrorAlreadyExists = 183;
constexpr std::uint32_t kErrorBadExeFormat = 193;
constexpr std::uint32_t kErrorMoreData = 234;
// The normal end of enumInterface and enumDevice; another code there means that the enumeration
// failed.
constexpr std::uint32_t kErrorNoMoreItems = 259;
constexpr std::uint32_t kErrorDirectory = 267;
constexpr std::uint32_t kErrorOperationAborted = 995;
// An overlapped request that reports this is still running, and its outcome comes from
// GetOverlappedResult.
constexpr std::uint32_t kErrorIoPending = 997;
constexpr std::uint32_t kErrorIoDevice = 1117;
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
constexpr std::uint32_t kErrorNotFound = 1168;
// AdjustTokenPrivileges can return success and still set this, so its return value alone does not
// prove that a privilege was granted.
constexpr std::uint32_t kErrorNotAllAssigned = 1300;
constexpr std::uint32_t kErrorPrivilegeNotHeld = 1314;
constexpr std::uint32_t kErrorTimeout = 1460;
constexpr std::uint32_t kErrorResourceTypeNotFound = 1813;
constexpr std::uint32_t kErrorResourceNameNotFound = 1814;

}  // namespace os
