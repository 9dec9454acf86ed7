// Named pipes stand in for a device: they take overlapped I/O-control requests under any Windows,
// including ones that complete later (listen) and ones that return data (peek).
#include <windows.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "os/win32/win32_devices.h"
#include "os/win32/win32_system.h"
#include "scratch_folder.h"

namespace {

using os::Bytes;
using Status = os::IoControlResult::Status;

constexpr std::uint32_t kPipeListen = 0x00110008;  // FSCTL_PIPE_LISTEN
constexpr std::uint32_t kPipePeek = 0x0011400C;    // FSCTL_PIPE_PEEK
constexpr std::size_t kPeekHeader = 16;            // FILE_PIPE_PEEK_BUFFER before its data
constexpr std::uint32_t kDiskGeometry = 0x00070000;  // IOCTL_DISK_GET_DRIVE_GEOMETRY

class DevicesTest : public testing::Test {
protected:
    void SetUp() override {
        name_ = L"\\\\.\\pipe\\adapter-test-" + std::to_wstring(GetCurrentProcessId());
        server_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        ASSERT_NE(server_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        if (client_ != INVALID_HANDLE_VALUE) CloseHandle(client_);
        CloseHandle(server_);
    }
    void connectClient() {
        client_ = CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    os::DeviceHandle server() const { return reinterpret_cast<os::DeviceHandle>(server_); }

    os::win32::Win32System system_;
    os::Devices& devices_ = system_.devices();
    std::wstring name_;
    HANDLE server_ = INVALID_HANDLE_VALUE;
    HANDLE client_ = INVALID_HANDLE_VALUE;
};

TEST_F(DevicesTest, AbsentDeviceDoesNotOpen) {
    EXPECT_EQ(devices_.open(L"\\\\.\\VelmoraNoSuchDevice", os::DeviceOpenMode{0, 0, true}), os::kInvalidDevice);
    EXPECT_EQ(system_.lastError(), os::kErrorFileNotFound);
}

TEST_F(DevicesTest, PendingRequestIsWaitedFor) {
    std::thread connector([this] {
        Sleep(100);
        connectClient();
    });
    Bytes reply;
    const os::IoControlResult result = devices_.ioControl(server(), kPipeListen, Bytes{}, reply);
    connector.join();
    EXPECT_EQ(result.status, Status::Completed);
    EXPECT_NE(client_, INVALID_HANDLE_VALUE);
}

TEST_F(DevicesTest, PendingRequestThatFailsLaterSaysSo) {
    std::thread canceller([this] {
        Sleep(100);
        CancelIoEx(server_, nullptr);
    });
    Bytes reply;
    const os::IoControlResult result = devices_.ioControl(server(), kPipeListen, Bytes{}, reply);
    canceller.join();
    EXPECT_EQ(result.status, Status::Failed);
    EXPECT_EQ(result.error, 995u);  // ERROR_OPERATION_ABORTED
    EXPECT_TRUE(result.pended);
}

TEST_F(DevicesTest, CompletedRequestCountsTheReplyBytes) {
    connectClient();
    ASSERT_NE(client_, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(client_, "hello", 5, &written, nullptr));
    Bytes reply(64, 0xEE);
    const os::IoControlResult result = devices_.ioControl(server(), kPipePeek, Bytes{}, reply);
    ASSERT_EQ(result.status, Status::Completed);
    EXPECT_EQ(result.bytesReturned, kPeekHeader + 5);
    EXPECT_EQ(std::memcmp(reply.data() + kPeekHeader, "hello", 5), 0);
    EXPECT_EQ(reply.size(), 64u);  // the reply keeps the capacity the caller gave it
}

TEST_F(DevicesTest, RefusedRequestFailsWithTheError) {
    ScratchFolder folder;
    ASSERT_TRUE(system_.files().writeFile(folder / L"file", Bytes{1}));
    const os::DeviceHandle file = devices_.open(folder / L"file", os::DeviceOpenMode{0, 0, true});
    ASSERT_NE(file, os::kInvalidDevice);
    Bytes reply(24);
    const os::IoControlResult result = devices_.ioControl(file, kDiskGeometry, Bytes{}, reply);
    devices_.close(file);
    EXPECT_EQ(result.status, Status::Failed);
    EXPECT_NE(result.error, 0u);
    EXPECT_FALSE(result.pended);
}

TEST_F(DevicesTest, RequestOnANullHandleFails) {
    Bytes reply(8);
    const os::IoControlResult result =
        devices_.ioControl(os::DeviceHandle{0}, kPipePeek, Bytes{}, reply);
    EXPECT_EQ(result.status, Status::Failed);
    EXPECT_EQ(result.error, os::kErrorInvalidHandle);
    EXPECT_FALSE(result.pended);
}

}  // namespace
