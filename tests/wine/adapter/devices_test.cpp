// Named pipes stand in for a device: a client end opens by name with any access, sharing and I/O mode,
// and takes I/O-control requests under any Windows, including ones that wait for the other end
// (transceive) and ones that return data (peek). Every request goes to a handle that the adapter opened,
// because only then does it know the handle's I/O mode.
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "os/win32/win32_devices.h"
#include "os/win32/win32_system.h"
#include "scratch_folder.h"

namespace {

using os::Bytes;
using os::DeviceOpenMode;
using Status = os::IoControlResult::Status;

constexpr std::uint32_t kPipePeek = 0x0011400C;        // FSCTL_PIPE_PEEK: needs read access
constexpr std::uint32_t kPipeTransceive = 0x0011C017;  // FSCTL_PIPE_TRANSCEIVE: a write, then a wait for the answer
constexpr std::size_t kPeekHeader = 16;                // FILE_PIPE_PEEK_BUFFER before its data
constexpr std::uint32_t kDiskGeometry = 0x00070000;    // IOCTL_DISK_GET_DRIVE_GEOMETRY

// How long the other end lets a request wait before it acts, so that the request is surely pending.
constexpr DWORD kOtherEndDelayMs = 100;

constexpr DeviceOpenMode kReadWriteSynchronous{os::kGenericRead | os::kGenericWrite, os::kShareNone, false};
constexpr DeviceOpenMode kReadWriteOverlapped{os::kGenericRead | os::kGenericWrite, os::kShareNone, true};

// The server end of a message-mode pipe of its own name, with one instance.
class PipeServer {
public:
    explicit PipeServer(const std::wstring& suffix)
        : name_(L"\\\\.\\pipe\\adapter-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + suffix),
          handle_(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   1, 4096, 4096, 0, nullptr)) {}
    ~PipeServer() {
        if (valid()) CloseHandle(handle_);
    }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    const std::wstring& name() const { return name_; }
    bool write(const char* text) {
        DWORD written = 0;
        return WriteFile(handle_, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr) != FALSE;
    }
    // Reads one message and answers it with `answer`.
    bool answer(const char* answer) {
        char message[64];
        DWORD read = 0;
        return ReadFile(handle_, message, sizeof(message), &read, nullptr) && write(answer);
    }

private:
    std::wstring name_;
    HANDLE handle_;
};

class DevicesTest : public testing::Test {
protected:
    // A client end opened through the adapter, reading messages as messages (as transceive requires).
    os::ScopedDevice openClient(const PipeServer& server, const DeviceOpenMode& mode) {
        os::ScopedDevice client = os::ScopedDevice::open(devices_, server.name(), mode);
        if (client.valid() && (mode.access & os::kGenericWrite)) {
            DWORD readMode = PIPE_READMODE_MESSAGE;
            SetNamedPipeHandleState(handleOf(client), &readMode, nullptr, nullptr);
        }
        return client;
    }
    static HANDLE handleOf(const os::ScopedDevice& device) { return reinterpret_cast<HANDLE>(device.get()); }

    os::win32::Win32System system_;
    os::Devices& devices_ = system_.devices();
};

TEST_F(DevicesTest, AbsentDeviceDoesNotOpen) {
    EXPECT_EQ(devices_.open(L"\\\\.\\VelmoraNoSuchDevice", DeviceOpenMode{0, 0, true}), os::kInvalidDevice);
    EXPECT_EQ(system_.lastError(), os::kErrorFileNotFound);
}

TEST_F(DevicesTest, RequestThatWaitsForTheDeviceCompletesOnEitherKindOfHandle) {
    for (const DeviceOpenMode& mode : {kReadWriteSynchronous, kReadWriteOverlapped}) {
        SCOPED_TRACE(mode.overlapped ? "overlapped" : "synchronous");
        PipeServer server(L"transceive");
        ASSERT_TRUE(server.valid());
        os::ScopedDevice client = openClient(server, mode);
        ASSERT_TRUE(client.valid()) << system_.lastError();
        bool answered = false;
        std::thread otherEnd([&] {
            Sleep(kOtherEndDelayMs);
            answered = server.answer("pong");
        });
        const Bytes ping{'p', 'i', 'n', 'g'};
        Bytes reply(64, 0xEE);
        const os::IoControlResult result = devices_.ioControl(client.get(), kPipeTransceive, ping, reply);
        otherEnd.join();
        EXPECT_TRUE(answered);
        ASSERT_EQ(result.status, Status::Completed) << result.error;
        EXPECT_EQ(result.bytesReturned, 4u);
        EXPECT_EQ(std::memcmp(reply.data(), "pong", 4), 0);
        EXPECT_EQ(reply.size(), 64u);  // the reply keeps the capacity the caller gave it
    }
}

TEST_F(DevicesTest, PendingRequestThatFailsLaterSaysSo) {
    PipeServer server(L"cancel");
    ASSERT_TRUE(server.valid());
    os::ScopedDevice client = openClient(server, kReadWriteOverlapped);
    ASSERT_TRUE(client.valid());
    std::thread canceller([&] {
        Sleep(kOtherEndDelayMs);
        CancelIoEx(handleOf(client), nullptr);
    });
    Bytes reply(64);
    const os::IoControlResult result = devices_.ioControl(client.get(), kPipeTransceive, Bytes{'p'}, reply);
    canceller.join();
    EXPECT_EQ(result.status, Status::Failed);
    EXPECT_EQ(result.error, os::kErrorOperationAborted);
    EXPECT_TRUE(result.pended);
}

// The access a handle was opened with decides which requests the device takes from it.
TEST_F(DevicesTest, RequestNeedingReadAccessNeedsAHandleOpenedForReading) {
    struct Case {
        DeviceOpenMode mode;
        bool readable;
    };
    const Case cases[] = {
        {{os::kDeviceAccessNone, os::kShareNone, false}, false},
        {{os::kDeviceAccessNone, os::kShareNone, true}, false},
        {{os::kGenericWrite, os::kShareWrite, true}, false},
        {{os::kGenericRead, os::kShareNone, false}, true},
        {{os::kGenericRead, os::kShareRead, true}, true},
        {{os::kGenericRead | os::kGenericWrite, os::kShareRead | os::kShareWrite, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "access " << std::hex << c.mode.access << " overlapped " << c.mode.overlapped);
        PipeServer server(L"access");
        ASSERT_TRUE(server.valid());
        os::ScopedDevice client = openClient(server, c.mode);
        ASSERT_TRUE(client.valid()) << system_.lastError();
        ASSERT_TRUE(server.write("hello"));
        Bytes reply(64, 0xEE);
        const os::IoControlResult result = devices_.ioControl(client.get(), kPipePeek, Bytes{}, reply);
        if (c.readable) {
            ASSERT_EQ(result.status, Status::Completed) << result.error;
            EXPECT_EQ(result.bytesReturned, kPeekHeader + 5);
            EXPECT_EQ(std::memcmp(reply.data() + kPeekHeader, "hello", 5), 0);
        } else {
            EXPECT_EQ(result.status, Status::Failed);
            EXPECT_EQ(result.error, os::kErrorAccessDenied);
            EXPECT_FALSE(result.pended);
        }
    }
}

// A second open succeeds only when each open shares what the other one uses.
TEST_F(DevicesTest, SecondOpenFollowsTheSharingOfBoth) {
    struct Case {
        DeviceOpenMode first;
        DeviceOpenMode second;
        bool secondOpens;
    };
    const Case cases[] = {
        {{os::kGenericRead, os::kShareNone, false}, {os::kGenericRead, os::kShareRead | os::kShareWrite, false}, false},
        {{os::kGenericRead, os::kShareRead, false}, {os::kGenericRead, os::kShareRead, true}, true},
        {{os::kGenericWrite, os::kShareRead, true}, {os::kGenericRead, os::kShareRead, false}, false},
        {{os::kGenericRead, os::kShareRead | os::kShareWrite, false}, {os::kGenericWrite, os::kShareRead, false}, true},
        {{os::kGenericWrite, os::kShareWrite, true}, {os::kGenericWrite, os::kShareWrite, true}, true},
    };
    ScratchFolder folder;
    ASSERT_TRUE(system_.files().writeFile(folder / L"device", Bytes{1}));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << std::hex << c.first.access << "/" << c.first.share << ", second "
                                        << c.second.access << "/" << c.second.share);
        const os::ScopedDevice first = os::ScopedDevice::open(devices_, folder / L"device", c.first);
        ASSERT_TRUE(first.valid()) << system_.lastError();
        const os::ScopedDevice second = os::ScopedDevice::open(devices_, folder / L"device", c.second);
        EXPECT_EQ(second.valid(), c.secondOpens);
        if (!c.secondOpens) {
            EXPECT_EQ(system_.lastError(), os::kErrorSharingViolation);
        }
    }
    // Each case's handles were closed with their scope, or the exclusive open here would fail.
    EXPECT_TRUE(os::ScopedDevice::open(devices_, folder / L"device", {os::kGenericRead, os::kShareNone, false}).valid());
}

TEST_F(DevicesTest, RefusedRequestFailsWithTheError) {
    ScratchFolder folder;
    ASSERT_TRUE(system_.files().writeFile(folder / L"file", Bytes{1}));
    for (const bool overlapped : {false, true}) {
        const os::ScopedDevice file = os::ScopedDevice::open(devices_, folder / L"file", DeviceOpenMode{0, 0, overlapped});
        ASSERT_TRUE(file.valid());
        Bytes reply(24);
        const os::IoControlResult result = devices_.ioControl(file.get(), kDiskGeometry, Bytes{}, reply);
        EXPECT_EQ(result.status, Status::Failed);
        EXPECT_NE(result.error, 0u);
        EXPECT_FALSE(result.pended);
    }
}

TEST_F(DevicesTest, RequestOnANullHandleFails) {
    Bytes reply(8);
    const os::IoControlResult result = devices_.ioControl(os::DeviceHandle{0}, kPipePeek, Bytes{}, reply);
    EXPECT_EQ(result.status, Status::Failed);
    EXPECT_EQ(result.error, os::kErrorInvalidHandle);
    EXPECT_FALSE(result.pended);
}

}  // namespace
