// The bytes the command layer sends to the filter driver, and how it reads the answers.
#include "hubflash/vlmrfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "tests/support/in_process.h"
#include "tests/support/simulated_pc.h"

namespace {

using namespace hubflash;
using Status = os::IoControlResult::Status;

// One request as the device saw it. Capacity is the size of the reply buffer on arrival, which is
// how many bytes the command layer asked for.
struct Sent {
    std::uint32_t code = 0;
    os::Bytes request;
    std::size_t capacity = 0;
    std::uint64_t atMs = 0;  // virtual time when it was sent
};

// Builds the 24 bytes at the head of a request: six 32-bit words, low byte first, so 500 becomes
// F4 01 00 00. The first word is the timeout, as the cases with 200 show. The remaining words are
// placed differently by the vendor and the basic requests.
os::Bytes Header(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4,
                 std::uint32_t w5) {
    os::Bytes out;
    for (std::uint32_t w : {w0, w1, w2, w3, w4, w5}) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    return out;
}

// The first argument is taken by value, so the bytes are appended to a copy and the result can be
// used directly in a comparison.
os::Bytes Concat(os::Bytes a, const os::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Counts up from 0x10, so the first 240 bytes hold no zero and zero padding in a chunk can be told
// from payload. At byte 240 the value wraps to 0.
os::Bytes Pattern(std::size_t n) {
    os::Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(0x10 + i);
    return out;
}

os::IoControlResult Done(std::uint32_t bytes) { return {Status::Completed, 0, bytes}; }
// A failed request carries the driver's error code and no bytes. The pended flag is left out, so
// this is a failure reported at once and not with the completion.
os::IoControlResult Fail(std::uint32_t error) { return {Status::Failed, error, 0}; }

// The filter driver's command layer of HubFlash in a process of the simulated PC.
struct FilterParts {
    // The level is raised to everything because the tests check lines the command layer writes at
    // the information level. The log is declared before the filter, which is constructed with it.
    explicit FilterParts(os::System& system) : system(system) { log.setLevel(common::kLogAll); }
    os::System& system;
    common::DebugLog log{system};
    CVLMRFILTER0 filter{system, log};
};

// A filter device object that records every request; `answer` decides the reply (by default each request
// completes and fills the whole reply capacity with 0xC0, 0xC1, ...).
class VlmrFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc.machine.addDevice(L"\\\\.\\USBPDO_50001",
                             std::make_shared<tests::FunctionDevice>(
                                 [this](std::uint32_t code, const os::Bytes& request, os::Bytes& reply) {
                                     // The request is recorded before the answer is chosen. An
                                     // answer can therefore tell from sent.size() which request it
                                     // is replying to: 1 for the first, 2 for the second.
                                     sent.push_back({code, request, reply.size(), pc.elapsedMs()});
                                     return answer(sent.back(), reply);
                                 }));
    }
    // Runs `body` in HubFlash with a handle of the device; filter() and log() are the running program's.
    void inHubFlash(const std::function<void()>& body) {
        hubFlash.run([&] {
            // The handle is opened by the running program's own process, so it and filter() are
            // for use inside the body only.
            handle = hubFlash.process().devices().open(L"\\\\.\\USBPDO_50001", kFilterDeviceOpenMode);
            ASSERT_NE(handle, os::kInvalidDevice);
            body();
        });
    }
    CVLMRFILTER0& filter() { return hubFlash->filter; }
    common::DebugLog& log() { return hubFlash->log; }

    // The default answer: the whole capacity is filled with 0xC0, 0xC1 and so on, so a test can
    // check from a value at which position a byte of the reply ended up.
    static os::IoControlResult FillReply(const Sent&, os::Bytes& reply) {
        for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(0xC0 + i);
        return Done(static_cast<std::uint32_t>(reply.size()));
    }

    // Every line of the command layer is written at the information level.
    void TearDown() override {
        for (const auto& line : pc.debugLines()) {
            // A search from the end limited to position 0 asks whether the line starts with the
            // text. This runs after each test of the fixture, so a line at another level or of
            // another class fails whichever test caused it.
            EXPECT_EQ(line.rfind(L"\r\nMSG::\r\nCVLMRFILTER0::", 0), 0u) << std::string(line.begin(), line.end());
        }
    }

    bool Logged(const std::wstring& part) const {
        for (const auto& line : pc.debugLines()) {
            if (line.find(part) != std::wstring::npos) return true;
        }
        return false;
    }

    // A line of the operation ("Get_Version") that ends with the text, in the order they were written.
    static bool LineOf(const std::wstring& line, const std::wstring& operation, const std::wstring& text) {
        const std::wstring head = L"\r\nMSG::\r\nCVLMRFILTER0::" + operation + L":";
        const std::wstring tail = L": " + text;
        // The length is compared before the tail. It keeps the subtraction below from going under
        // zero for a short line, and it stops head and tail from matching the same characters.
        return line.rfind(head, 0) == 0 && line.size() >= head.size() + tail.size() &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    }
    // Splits each line into operation and text, in the order written, and leaves out the lines of
    // IO_Sync so that a test sees what the operation itself had to say.
    std::vector<std::pair<std::wstring, std::wstring>> OwnLines() const {
        std::vector<std::pair<std::wstring, std::wstring>> out;
        for (const auto& line : pc.debugLines()) {
            if (line.find(L"CVLMRFILTER0::IO_Sync:") != std::wstring::npos) continue;
            // 14 is the length of the class name with its two colons, so op points at the first
            // letter of the operation.
            const std::size_t op = line.find(L"CVLMRFILTER0::") + 14;
            const std::size_t colon = line.find(L':', op);
            // The text begins after the first colon and blank that follow the operation's own
            // colon. Later ones stay in the text, so "set_device_paths: couldn't read device
            // descriptor" comes out whole.
            const std::size_t text = line.find(L": ", colon + 1) + 2;
            out.emplace_back(line.substr(op, colon - op), line.substr(text));
        }
        return out;
    }

    // The simulated PC must be declared before the program, which is constructed on it and has to
    // be destroyed first.
    tests::SimulatedPc pc;
    tests::InProcess<FilterParts> hubFlash{pc};
    std::vector<Sent> sent;
    // Tests replace this function, some of them in the middle of a body, and the new one counts
    // from the next request on.
    std::function<os::IoControlResult(const Sent&, os::Bytes&)> answer = FillReply;
    os::DeviceHandle handle = 0;
};

// --- downloads of the current command set ---

struct VlmrDownloadCase {
    std::uint32_t length;
    // How many 32-byte chunks the length needs, rounded up: 70 bytes take 3.
    std::uint32_t requests;
};

class VlmrDownloadTest : public VlmrFilterTest, public ::testing::WithParamInterface<VlmrDownloadCase> {};

TEST_P(VlmrDownloadTest, SendsThirtyTwoByteChunksWithTheTotalLengthInEveryHeader) {
    inHubFlash([&] {
        const auto c = GetParam();
        const os::Bytes payload = Pattern(c.length);
        ASSERT_EQ(filter().DownLoadCMD(handle, payload.data(), c.length, REQUEST_FW_DOWNLOAD, 1), 0);

        ASSERT_EQ(sent.size(), c.requests);
        for (std::uint32_t i = 0; i < c.requests; ++i) {
            // Starts as 32 zeros because the last chunk is sent at full size. With 70 bytes the
            // third chunk holds bytes 64 to 69 followed by 26 zeros.
            os::Bytes chunk(32, 0);
            const std::uint32_t offset = i * 32;
            std::copy(payload.begin() + offset, payload.begin() + std::min(offset + 32, c.length), chunk.begin());
            EXPECT_EQ(sent[i].code, IOCTL_VLMRFILTER_VENDOR_OUT);
            // The last header word is the length of the whole download and not of the chunk, so
            // all headers of one download are equal. The word before it is the image number.
            EXPECT_EQ(sent[i].request, Concat(Header(500, 2, 0, 0x50, 1, c.length), chunk)) << "chunk " << i;
            EXPECT_EQ(sent[i].capacity, 0u);
        }
    });
}

// The lengths cover a partly filled last chunk, exactly one chunk, one byte more than that, a
// single byte, and a table of 256 bytes with no padding at all.
INSTANTIATE_TEST_SUITE_P(Lengths, VlmrDownloadTest,
                         ::testing::Values(VlmrDownloadCase{70, 3}, VlmrDownloadCase{32, 1}, VlmrDownloadCase{33, 2},
                                           VlmrDownloadCase{1, 1}, VlmrDownloadCase{256, 8}));

// The result for a length of 0 is the request code that was passed in. It is not 0, so a caller
// that tests for 0 takes it as a failure, although no request went out and no negative code comes
// back.
TEST_F(VlmrFilterTest, EmptyDownloadSendsNothingAndFails) {
    inHubFlash([&] {
        const std::uint8_t byte = 0;
        EXPECT_EQ(filter().DownLoadCMD(handle, &byte, 0, REQUEST_CONFIG_DOWNLOAD, 0), REQUEST_CONFIG_DOWNLOAD);
        EXPECT_TRUE(sent.empty());
    });
}

struct VlmrDownloadFailureCase {
    std::uint32_t error;
    int result;
};

class VlmrDownloadFailureTest : public VlmrFilterTest, public ::testing::WithParamInterface<VlmrDownloadFailureCase> {};

TEST_P(VlmrDownloadFailureTest, StopsAtTheFailedChunkWithItsResult) {
    inHubFlash([&] {
        // The first chunk is accepted and the second one fails. 100 bytes would take four chunks,
        // so a count of 2 proves that nothing is sent after the failure and that the chunk is not
        // repeated.
        answer = [this](const Sent&, os::Bytes&) { return sent.size() == 2 ? Fail(GetParam().error) : Done(0); };
        const os::Bytes payload = Pattern(100);
        EXPECT_EQ(filter().DownLoadCMD(handle, payload.data(), 100, REQUEST_FW_DOWNLOAD, 0), GetParam().result);
        EXPECT_EQ(sent.size(), 2u);
        EXPECT_TRUE(Logged(L"CVLMRFILTER0::DownLoadCMD:"));
        // The logged number counts from 0, so the second chunk is 1.
        EXPECT_TRUE(Logged(L"Write Cmd failed...dwWrCnt[1]"));
        // The driver's error must still be the process's last error after the failure has been
        // logged, so that a caller can ask for it.
        EXPECT_EQ(hubFlash.process().lastError(), GetParam().error);
    });
}

// A general failure of the driver is passed on as -12 and any other error, here 1117, as -1.
INSTANTIATE_TEST_SUITE_P(Errors, VlmrDownloadFailureTest,
                         ::testing::Values(VlmrDownloadFailureCase{os::kErrorGenFailure, -12},
                                           VlmrDownloadFailureCase{1117, -1}));

// --- downloads of the legacy command set ---

struct VlmrLegacyCase {
    std::uint32_t length;
    // The marker expected in each request, in order. Its size is also the number of requests, one
    // for each whole word.
    std::vector<std::uint32_t> markers;
};

class VlmrLegacyDownloadTest : public VlmrFilterTest, public ::testing::WithParamInterface<VlmrLegacyCase> {};

TEST_P(VlmrLegacyDownloadTest, SendsOneWordPerRequestBetweenMarkers) {
    inHubFlash([&] {
        const auto& c = GetParam();
        const os::Bytes payload = Pattern(c.length);
        ASSERT_EQ(filter().DownLoadCMDOld(handle, payload.data(), c.length, 0x51), 0);
        ASSERT_EQ(sent.size(), c.markers.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            // Two payload bytes form one word with the first byte low: the pattern's 0x10 and 0x11
            // are sent as 0x1110.
            const std::uint32_t word = payload[2 * i] | (payload[2 * i + 1] << 8);
            EXPECT_EQ(sent[i].code, IOCTL_VLMRFILTER_BASIC);
            EXPECT_EQ(sent[i].request, Header(500, 0x51, c.markers[i], word, 0, 0)) << "word " << i;
            EXPECT_EQ(sent[i].capacity, 2u);
        }
    });
}

// The first word is marked 0xAA, the last 0x55 and those between 0. A single word is marked as the
// first, with no closing marker. Lengths 1 and 0 contain no whole word, so nothing is sent and the
// result is still 0, unlike DownLoadCMD with a length of 0.
INSTANTIATE_TEST_SUITE_P(Lengths, VlmrLegacyDownloadTest,
                         ::testing::Values(VlmrLegacyCase{5, {0xAA, 0x55}},  // the fifth byte is dropped
                                           VlmrLegacyCase{2, {0xAA}}, VlmrLegacyCase{6, {0xAA, 0, 0x55}},
                                           VlmrLegacyCase{1, {}}, VlmrLegacyCase{0, {}}));


// --- register access ---

struct VlmrRegisterCase {
    const char* name;
    std::uint16_t address;
    bool write;
    os::Bytes data;
    // 0 asks for the default of 500, and any other value goes into the first header word as it is.
    std::uint8_t timeout;
    std::uint32_t code;
    os::Bytes request;
    std::size_t capacity;
};

class VlmrRegisterTest : public VlmrFilterTest, public ::testing::WithParamInterface<VlmrRegisterCase> {};

TEST_P(VlmrRegisterTest, BuildsTheRequest) {
    inHubFlash([&] {
        const auto& c = GetParam();
        // The parameter is constant and the call needs a buffer it can write to, so each case
        // works on a copy, which for a read then holds the reply.
        os::Bytes data = c.data;
        ASSERT_EQ(filter().RegisterReadWriteCmd(handle, c.address, data.data(), static_cast<std::uint32_t>(data.size()),
                                              c.write, c.timeout),
                  0);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, c.code);
        EXPECT_EQ(sent[0].request, c.request);
        EXPECT_EQ(sent[0].capacity, c.capacity);
        if (!c.write) {
            for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], 0xC0 + i) << "byte " << i;
        }
    });
}

// Two bytes at a time go out as request 0x40 in both directions. Other sizes here use 0x53 to
// write and 0x52 to read. The value to write travels in the header, so the bytes 0x34, 0x12 become
// 0x1234, and the data part behind it is only zeros of the same length. The address is the last
// word.
INSTANTIATE_TEST_SUITE_P(
    Accesses, VlmrRegisterTest,
    ::testing::Values(
        VlmrRegisterCase{"ByteWrite", 0x3601, true, {0x85}, 0, IOCTL_VLMRFILTER_VENDOR_OUT,
                     Concat(Header(500, 2, 0, 0x53, 0x85, 0x3601), {0}), 0},
        VlmrRegisterCase{"ByteRead", 0x5820, false, {0}, 0, IOCTL_VLMRFILTER_VENDOR_IN, Header(500, 2, 0, 0x52, 0, 0x5820),
                     1},
        VlmrRegisterCase{"MarkRead", 0x07FB, false, {0, 0, 0, 0}, 0, IOCTL_VLMRFILTER_VENDOR_IN,
                     Header(500, 2, 0, 0x52, 0, 0x07FB), 4},
        VlmrRegisterCase{"WordWrite", 0x6400, true, {0x34, 0x12}, 0, IOCTL_VLMRFILTER_VENDOR_OUT,
                     Concat(Header(500, 2, 0, 0x40, 0x1234, 0x6400), {0, 0}), 0},
        VlmrRegisterCase{"WordRead", 0x6400, false, {0, 0}, 0, IOCTL_VLMRFILTER_VENDOR_IN,
                     Header(500, 2, 0, 0x40, 0, 0x6400), 2},
        VlmrRegisterCase{"OwnTimeout", 0x5810, true, {1}, 200, IOCTL_VLMRFILTER_VENDOR_OUT,
                     Concat(Header(200, 2, 0, 0x53, 1, 0x5810), {0}), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// 32 bytes is the most one access may carry. 33 bytes are refused with -2 by the current and the
// legacy call alike, before any request is built for the driver.
TEST_F(VlmrFilterTest, RegisterAccessOverThirtyTwoBytesIsRefusedUnsent) {
    inHubFlash([&] {
        os::Bytes data(33);
        EXPECT_EQ(filter().RegisterReadWriteCmd(handle, 0x07F0, data.data(), 33, false, 0), -2);
        EXPECT_EQ(filter().RegisterReadWriteCmdOld(handle, data.data(), 33, 0x07F0, false), -2);
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(Logged(L"Buffer size is too big"));
    });
}

// The driver completes the request but delivers one of four bytes. That counts as a failure, and
// not even the byte that arrived is copied, so a caller never sees a half-filled buffer.
TEST_F(VlmrFilterTest, ShortRegisterReplyIsAFailureAndLeavesTheBufferAlone) {
    inHubFlash([&] {
        answer = [](const Sent&, os::Bytes& reply) {
            reply[0] = 0x11;
            return Done(1);
        };
        os::Bytes data(4, 0xEE);
        EXPECT_EQ(filter().RegisterReadWriteCmd(handle, 0x07FB, data.data(), 4, false, 0), -1);
        EXPECT_EQ(data, os::Bytes(4, 0xEE));
        EXPECT_TRUE(Logged(L"set_device_paths: couldn't read device descriptor"));
    });
}

TEST_F(VlmrFilterTest, LegacyRegisterAccessUsesTheBasicRequest) {
    inHubFlash([&] {
        std::uint8_t value = 0x5A;
        ASSERT_EQ(filter().RegisterReadWriteCmdOld(handle, &value, 1, 0x07FB, true), 0);
        std::uint8_t read[2] = {};
        ASSERT_EQ(filter().RegisterReadWriteCmdOld(handle, read, 2, 0x5820, false), 0);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].code, IOCTL_VLMRFILTER_BASIC);
        // The basic request has its own word order: request code, value, then address, with the
        // last two words unused. A write has no data part and still asks for as many reply bytes
        // as it writes, here one.
        EXPECT_EQ(sent[0].request, Header(500, 0x53, 0x5A, 0x07FB, 0, 0));
        EXPECT_EQ(sent[0].capacity, 1u);
        EXPECT_EQ(sent[1].request, Header(500, 0x52, 0, 0x5820, 0, 0));
        EXPECT_EQ(sent[1].capacity, 2u);
        EXPECT_EQ(read[0], 0xC0);
        EXPECT_EQ(read[1], 0xC1);
    });
}

// --- a null handle is refused before anything is sent ---

struct VlmrNullHandleCase {
    const char* name;
    std::function<int(CVLMRFILTER0&)> call;
    std::vector<std::pair<std::wstring, std::wstring>> lines;  // operation and text, in order
};

// GoogleTest prints a parameter through this function. Without it a failure would show the raw
// bytes of the struct instead of the name of the case.
void PrintTo(const VlmrNullHandleCase& c, std::ostream* out) { *out << c.name; }

class VlmrNullHandleTest : public VlmrFilterTest, public ::testing::WithParamInterface<VlmrNullHandleCase> {};

TEST_P(VlmrNullHandleTest, GivesMinusTwo) {
    inHubFlash([&] {
        EXPECT_EQ(GetParam().call(filter()), -2);
        EXPECT_TRUE(sent.empty());
        // The whole list is compared, so an extra line or another order fails as well as a missing
        // one.
        EXPECT_EQ(OwnLines(), GetParam().lines);
    });
}

// The calls in the table are lambdas without captures, so their buffers must live at namespace
// scope. 64 bytes are enough for the largest use, the 32 bytes of a download or an image read.
std::uint8_t scratch[64];
char text[64];
// The texts are compared letter by letter, including "Deriver" in the legacy calls. Get_Version is
// the only case with two lines, because it goes on to the legacy read after noting the null
// handle.
INSTANTIATE_TEST_SUITE_P(
    Operations, VlmrNullHandleTest,
    ::testing::Values(
        VlmrNullHandleCase{"Register", [](CVLMRFILTER0& f) { return f.RegisterReadWriteCmd(0, 0x07F0, scratch, 1, false, 0); },
                           {{L"RegisterReadWriteCmd", L"Driver Handle is NULL"}}},
        VlmrNullHandleCase{"RegisterOld", [](CVLMRFILTER0& f) { return f.RegisterReadWriteCmdOld(0, scratch, 1, 0x07F0, false); },
                           {{L"RegisterReadWriteCmdOld", L"Deriver Handle is NULL"}}},
        VlmrNullHandleCase{"Download", [](CVLMRFILTER0& f) { return f.DownLoadCMD(0, scratch, 32, 0x50, 0); },
                           {{L"DownLoadCMD", L"Driver Handle is NULL"}}},
        VlmrNullHandleCase{"DownloadOld", [](CVLMRFILTER0& f) { return f.DownLoadCMDOld(0, scratch, 32, 0x50); },
                           {{L"DownLoadCMDOld", L"Deriver Handle is NULL"}}},
        VlmrNullHandleCase{"ImageRead", [](CVLMRFILTER0& f) { return f.ReadConfigFWCmd(0, scratch, 0, 0); },
                           {{L"ReadConfigFWCmd", L"Driver Handle is NULL"}}},
        VlmrNullHandleCase{"Erase", [](CVLMRFILTER0& f) { return f.SPIBlockEraseCmd(0, 0, 0); },
                           {{L"SPIBlockEraseCmd", L"Driver Handle is NULL"}}},
        VlmrNullHandleCase{"Reset", [](CVLMRFILTER0& f) { return f.SendCpuResetByFilterDriver(0, 1); },
                           {{L"SendCpuResetByFilterDriver", L"Driver Handle is NULL"}}},
        VlmrNullHandleCase{"Descriptor", [](CVLMRFILTER0& f) { return f.Get_Descriptor(0, scratch); },
                           {{L"Get_Descriptor", L"Driver Handle is NULL"}}},
        VlmrNullHandleCase{"StringDescriptor", [](CVLMRFILTER0& f) { return f.Get_StringDescriptor(0, text, 20, 1); },
                           {{L"Get_StringDescriptor", L"Driver Handle is NULL"}}},
        // The null handle is noted, then the legacy read refuses it too.
        VlmrNullHandleCase{"Version", [](CVLMRFILTER0& f) { return f.Get_Version(0, scratch); },
                           {{L"Get_Version", L"Driver Handle is NULL"}, {L"RegisterReadWriteCmdOld", L"Deriver Handle is NULL"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a request the driver fails ---

struct VlmrRequestFailureCase {
    const char* name;
    std::function<int(CVLMRFILTER0&, os::DeviceHandle)> call;
    std::uint32_t error;
    // What the operation makes of the error. Several cases give -1 for a general failure that
    // others pass on as -12, so the result has to be stated with each case.
    int result;
    std::vector<std::pair<std::wstring, std::wstring>> lines;  // the operation's own, besides IO_Sync's
};

void PrintTo(const VlmrRequestFailureCase& c, std::ostream* out) { *out << c.name; }

class VlmrRequestFailureTest : public VlmrFilterTest, public ::testing::WithParamInterface<VlmrRequestFailureCase> {};

TEST_P(VlmrRequestFailureTest, GivesItsResultAndLine) {
    inHubFlash([&] {
        answer = [](const Sent&, os::Bytes&) { return Fail(GetParam().error); };
        EXPECT_EQ(GetParam().call(filter(), handle), GetParam().result);
        // One request only: after a failure the operation neither repeats it nor goes on to its
        // next step.
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(OwnLines(), GetParam().lines);
    });
}

constexpr wchar_t kCouldNotRead[] = L"set_device_paths: couldn't read device descriptor";
// Eight bytes make four words in the legacy download. The test expects a single request, so this
// also shows that the download ends at the first failed word.
os::Bytes payload8 = Pattern(8);
INSTANTIATE_TEST_SUITE_P(
    Operations, VlmrRequestFailureTest,
    ::testing::Values(
        VlmrRequestFailureCase{"RegisterWrite",
                               [](CVLMRFILTER0& f, os::DeviceHandle h) { return f.RegisterReadWriteCmd(h, 0x3601, scratch, 1, true, 0); },
                               1117, -1, {{L"RegisterReadWriteCmd", kCouldNotRead}}},
        VlmrRequestFailureCase{"RegisterRead",
                               [](CVLMRFILTER0& f, os::DeviceHandle h) { return f.RegisterReadWriteCmd(h, 0x5820, scratch, 1, false, 0); },
                               1117, -1, {{L"RegisterReadWriteCmd", kCouldNotRead}}},
        VlmrRequestFailureCase{"LegacyRegisterWrite",
                               [](CVLMRFILTER0& f, os::DeviceHandle h) { return f.RegisterReadWriteCmdOld(h, scratch, 1, 0x07FB, true); },
                               1117, -1, {{L"RegisterReadWriteCmdOld", kCouldNotRead}}},
        VlmrRequestFailureCase{"LegacyDownload",
                               [](CVLMRFILTER0& f, os::DeviceHandle h) { return f.DownLoadCMDOld(h, payload8.data(), 8, 0x50); },
                               os::kErrorGenFailure, -1, {{L"DownLoadCMDOld", kCouldNotRead}}},
        VlmrRequestFailureCase{"ImageRead",
                               [](CVLMRFILTER0& f, os::DeviceHandle h) { return f.ReadConfigFWCmd(h, scratch, 0x20, 0); },
                               1117, -1, {{L"ReadConfigFWCmd", kCouldNotRead}}},
        // A general failure of the driver still counts as a plain one here.
        VlmrRequestFailureCase{"Erase", [](CVLMRFILTER0& f, os::DeviceHandle h) { return f.SPIBlockEraseCmd(h, 0, 0); },
                               os::kErrorGenFailure, -1, {{L"SPIBlockEraseCmd", L"IO_Sync Failed "}}},
        VlmrRequestFailureCase{"Descriptor", [](CVLMRFILTER0& f, os::DeviceHandle h) { return f.Get_Descriptor(h, scratch); },
                               1117, -1, {{L"Get_Descriptor", kCouldNotRead}}},
        VlmrRequestFailureCase{"LanguageList",
                               [](CVLMRFILTER0& f, os::DeviceHandle h) { return f.Get_StringDescriptor(h, text, 20, 1); },
                               1117, -1, {{L"Get_StringDescriptor", kCouldNotRead}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VlmrFilterTest, ShortImageReadIsAFailureAndLeavesTheBufferAlone) {
    inHubFlash([&] {
        answer = [](const Sent&, os::Bytes& reply) {
            // The device has written into the reply before it reports 31 bytes. Finding 0xEE at
            // the front of the caller's buffer shows that the short reply was not copied.
            reply[0] = 0x11;
            return Done(31);
        };
        std::uint8_t out[32];
        std::fill(std::begin(out), std::end(out), 0xEE);
        EXPECT_EQ(filter().ReadConfigFWCmd(handle, out, 0, 1), -1);
        EXPECT_EQ(out[0], 0xEE);
        EXPECT_EQ(OwnLines(), (std::vector<std::pair<std::wstring, std::wstring>>{{L"ReadConfigFWCmd", kCouldNotRead}}));
    });
}

TEST_F(VlmrFilterTest, StringDescriptorFailsWhenTheStringRequestFails) {
    inHubFlash([&] {
        // Reading a string takes two requests, first the list of languages and then the string
        // itself. The first is answered here and the second fails, which is the path the table of
        // single failures above cannot reach.
        answer = [this](const Sent& s, os::Bytes& reply) { return sent.size() == 1 ? FillReply(s, reply) : Fail(1117); };
        char buffer[20] = {};
        EXPECT_EQ(filter().Get_StringDescriptor(handle, buffer, 19, 1), -1);
        EXPECT_EQ(sent.size(), 2u);
        EXPECT_EQ(std::string(buffer), "");
        EXPECT_EQ(OwnLines(), (std::vector<std::pair<std::wstring, std::wstring>>{{L"Get_StringDescriptor", kCouldNotRead}}));
    });
}

// --- IO_Sync ---

struct VlmrSyncCase {
    const char* name;
    os::IoControlResult result;
    // The result of IO_Sync for the outcome above it: 0, -1, -11 or -12.
    int expected;
};

class VlmrIoSyncTest : public VlmrFilterTest, public ::testing::WithParamInterface<VlmrSyncCase> {};

TEST_P(VlmrIoSyncTest, MapsTheOutcome) {
    inHubFlash([&] {
        const auto& c = GetParam();
        answer = [&](const Sent&, os::Bytes& reply) {
            // The reply is filled for each outcome, failures included, so bytes that were copied
            // by mistake would show up in the caller's buffer.
            reply.assign(reply.size(), 0x77);
            return c.result;
        };
        const os::Bytes header = Header(500, 2, 0, 0x52, 0, 0x07F0);
        std::uint8_t reply[16] = {};
        // Set to 99 to prove that the count is written on failure too, where it has to become 0.
        std::uint32_t returned = 99;
        EXPECT_EQ(filter().IO_Sync(handle, IOCTL_VLMRFILTER_VENDOR_IN, header.data(), 24, reply, sizeof reply, &returned),
                  c.expected);
        EXPECT_EQ(returned, c.expected == 0 ? c.result.bytesReturned : 0u);
        // A request that completes with 0 bytes is a success, but nothing may be copied, even
        // though the device filled its reply.
        EXPECT_EQ(reply[0], c.expected == 0 && c.result.bytesReturned ? 0x77 : 0);
        if (c.result.status == Status::Failed) {
            EXPECT_EQ(hubFlash.process().lastError(), c.result.error);
        }
        if (c.result.status == Status::Failed && !c.result.pended) {
            ASSERT_EQ(pc.debugLines().size(), 1u);
            EXPECT_TRUE(LineOf(pc.debugLines()[0], L"IO_Sync",
                               L"DeviceIoControl Failed, code = 0x222014, dwError = 0x" +
                                   std::wstring(c.result.error == 31 ? L"1f" : L"45d")));
            EXPECT_TRUE(Logged(L"DeviceIoControl Failed, code = 0x222014, dwError = 0x" +
                               std::wstring(c.result.error == 31 ? L"1f" : L"45d")));
        }
        // A failure that comes with the completion is a plain one and writes no line of its own.
        if (c.result.pended) {
            EXPECT_FALSE(Logged(L"DeviceIoControl Failed"));
        }
    });
}

// Error 31 gives -12 only when the request fails at once. When the same error arrives with the
// completion, as the fourth field marks it, the result is -1. If there was no event to wait with,
// it is -11.
INSTANTIATE_TEST_SUITE_P(Outcomes, VlmrIoSyncTest,
                         ::testing::Values(VlmrSyncCase{"Completed", Done(16), 0}, VlmrSyncCase{"CompletedEmpty", Done(0), 0},
                                           VlmrSyncCase{"GeneralFailure", Fail(os::kErrorGenFailure), -12},
                                           VlmrSyncCase{"OtherFailure", Fail(1117), -1},
                                           VlmrSyncCase{"GeneralFailureOnCompletion",
                                                        {Status::Failed, os::kErrorGenFailure, 0, true}, -1},
                                           VlmrSyncCase{"NoEvent", {Status::NoEvent, 0, 0}, -11}),
                         [](const auto& info) { return std::string(info.param.name); });

// An adapter that grows the reply past the caller's capacity (the seam forbids it) still gets no more
// than the capacity copied: the bytes after it in the caller's buffer stay as they were.
TEST_F(VlmrFilterTest, ReplyIsCutToTheCapacityAskedForWhateverTheAdapterReturns) {
    inHubFlash([&] {
        answer = [](const Sent&, os::Bytes& reply) {
            reply.assign(64, 0x77);
            return Done(64);
        };
        const os::Bytes header = Header(500, 2, 0, 0x52, 0, 0x07F0);
        // The buffer is larger than the 64 bytes the device hands back, so an overrun past the 16
        // bytes asked for would land inside it and be seen by the last check.
        std::uint8_t buffer[80];
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        std::uint32_t returned = 0;
        ASSERT_EQ(filter().IO_Sync(handle, IOCTL_VLMRFILTER_VENDOR_IN, header.data(), 24, buffer, 16, &returned), 0);
        // The reported count is cut along with the data: 16 and not the 64 the device claimed.
        EXPECT_EQ(returned, 16u);
        EXPECT_EQ(os::Bytes(buffer, buffer + 16), os::Bytes(16, 0x77));
        EXPECT_EQ(os::Bytes(buffer + 16, std::end(buffer)), os::Bytes(64, 0xEE));
    });
}

// --- the remaining requests ---

TEST_F(VlmrFilterTest, ImageReadAsksForThirtyTwoBytesOfOneImage) {
    inHubFlash([&] {
        std::uint8_t out[32] = {};
        ASSERT_EQ(filter().ReadConfigFWCmd(handle, out, 0x1E0, 1), 0);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, IOCTL_VLMRFILTER_VENDOR_IN);
        // The image number is in the fifth word and the offset within the image in the sixth. One
        // call reads 32 bytes, so a longer read needs one call for each 32-byte step.
        EXPECT_EQ(sent[0].request, Header(500, 2, 0, 0x55, 1, 0x1E0));
        EXPECT_EQ(sent[0].capacity, 32u);
        EXPECT_EQ(out[31], 0xC0 + 31);
    });
}

TEST_F(VlmrFilterTest, EraseSelectsBlockAndImageInTheValue) {
    inHubFlash([&] {
        ASSERT_EQ(filter().SPIBlockEraseCmd(handle, 1, 1), 0);
        ASSERT_EQ(filter().SPIBlockEraseCmd(handle, 0, 1), 0);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].code, IOCTL_VLMRFILTER_VENDOR_OUT);
        // Both selections share one word: the argument after the handle is the low byte and the
        // last argument the byte above it. The pair 1, 1 becomes 0x101 and the pair 0, 1 becomes
        // 0x100.
        EXPECT_EQ(sent[0].request, Header(500, 2, 0, 0x57, 0x101, 0));
        EXPECT_EQ(sent[1].request, Header(500, 2, 0, 0x57, 0x100, 0));
    });
}


// Mode 0 sends the single reset request 0x54 and does not wait, so the simulated time stays at 0.
// A failure comes back unchanged, here as -12.
TEST_F(VlmrFilterTest, CommandResetIsOneRequestWhoseResultPassesThrough) {
    inHubFlash([&] {
        EXPECT_EQ(filter().SendCpuResetByFilterDriver(handle, 0), 0);
        answer = [](const Sent&, os::Bytes&) { return Fail(os::kErrorGenFailure); };
        EXPECT_EQ(filter().SendCpuResetByFilterDriver(handle, 0), -12);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].request, Header(500, 2, 0, 0x54, 0, 0));
        EXPECT_EQ(pc.elapsedMs(), 0u);
    });
}

TEST_F(VlmrFilterTest, RegisterResetClearsTheStartPositionThenTriggers) {
    inHubFlash([&] {
        EXPECT_EQ(filter().SendCpuResetByFilterDriver(handle, 1), 0);
        ASSERT_EQ(sent.size(), 2u);
        // Mode 1 resets through two register writes, and this one must come first: 0 goes into the
        // start position before the trigger makes the processor start again.
        EXPECT_EQ(sent[0].request, Concat(Header(500, 2, 0, 0x53, 0, 0x5846), {0}));
        EXPECT_EQ(sent[0].atMs, 0u);
        // 200 ms for the start position to settle, then 2 s for the processor to restart.
        EXPECT_EQ(sent[1].request, Concat(Header(200, 2, 0, 0x53, 1, 0x5810), {0}));
        EXPECT_EQ(sent[1].atMs, 200u);
        EXPECT_EQ(pc.elapsedMs(), 2200u);
    });
}

// When the first write fails the trigger must not be sent, or the processor would restart from a
// position that was never set. The caller gets -3 and the log names the driver's error.
TEST_F(VlmrFilterTest, RegisterResetFailsWhenTheStartPositionCannotBeSet) {
    inHubFlash([&] {
        answer = [](const Sent&, os::Bytes&) { return Fail(1167); };
        EXPECT_EQ(filter().SendCpuResetByFilterDriver(handle, 1), -3);
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_TRUE(Logged(L"CPU_START_POSITION_ADDR command failed ErrorCode[1167]"));
    });
}

TEST_F(VlmrFilterTest, RegisterResetIgnoresAFailedTrigger) {
    inHubFlash([&] {
        // The hub often leaves the bus before it acknowledges the trigger.
        answer = [this](const Sent&, os::Bytes&) { return sent.size() == 2 ? Fail(1167) : Done(0); };
        EXPECT_EQ(filter().SendCpuResetByFilterDriver(handle, 1), 0);
        EXPECT_EQ(sent.size(), 2u);
        EXPECT_EQ(OwnLines(), (std::vector<std::pair<std::wstring, std::wstring>>{{L"RegisterReadWriteCmd", kCouldNotRead}}));
        EXPECT_EQ(pc.elapsedMs(), 2200u);
    });
}

// --- descriptors ---

TEST_F(VlmrFilterTest, DeviceDescriptorNeedsEighteenBytes) {
    inHubFlash([&] {
        std::uint8_t descriptor[18] = {};
        ASSERT_EQ(filter().Get_Descriptor(handle, descriptor), 0);
        EXPECT_EQ(sent[0].code, IOCTL_VLMRFILTER_BASIC);
        EXPECT_EQ(sent[0].request, Header(500, 1, 0, 0, 0, 0));
        EXPECT_EQ(sent[0].capacity, 18u);
        EXPECT_EQ(descriptor[17], 0xC0 + 17);

        // One byte short of the 18 of a device descriptor. The request itself completes, so the
        // operation must check the count on its own.
        answer = [](const Sent&, os::Bytes&) { return Done(17); };
        EXPECT_EQ(filter().Get_Descriptor(handle, descriptor), -1);
        EXPECT_TRUE(Logged(L"CVLMRFILTER0::Get_Descriptor:"));
    });
}

struct VlmrStringCase {
    const char* name;
    os::Bytes descriptor;  // the reply to the string request
    // Room for characters as the caller states it. The request asks for twice as many bytes, since
    // a string descriptor has two bytes for each character.
    int capacity;
    std::string expected;
};

class VlmrStringDescriptorTest : public VlmrFilterTest, public ::testing::WithParamInterface<VlmrStringCase> {};

TEST_P(VlmrStringDescriptorTest, KeepsTheLowBytesUpToTheFirstZero) {
    inHubFlash([&] {
        const auto& c = GetParam();
        // Plays both replies: the language list when string 0 in language 0 is asked for, the
        // descriptor of the case otherwise. The reply is cut to the capacity asked for, as a
        // device would do.
        answer = [&](const Sent& s, os::Bytes& reply) {
            // A descriptor of 4 bytes and type 3 with one language, low byte first, so the string
            // must be requested in language 0x0407.
            const os::Bytes languages = {4, 3, 0x07, 0x04};
            const os::Bytes& data = s.request == Header(500, 3, 0, 0, 0, 0) ? languages : c.descriptor;
            const std::size_t n = std::min(reply.size(), data.size());
            std::copy_n(data.begin(), n, reply.begin());
            return Done(static_cast<std::uint32_t>(n));
        };
        // One byte more than the stated capacity and filled with zeros, so the text read from it
        // below has an end in any case.
        std::string buffer(static_cast<std::size_t>(c.capacity) + 1, '\0');
        ASSERT_EQ(filter().Get_StringDescriptor(handle, buffer.data(), c.capacity, 2), 0);
        EXPECT_EQ(std::string(buffer.c_str()), c.expected);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].capacity, 4u);
        EXPECT_EQ(sent[1].request, Header(500, 3, 2, 0x0407, 0, 0));  // the first language of the list
        EXPECT_EQ(sent[1].capacity, 2u * c.capacity);
    });
}

// The high byte of each character is dropped, so 0x00E9 and 0x0441 become E9 and 41. A character
// with low byte 0, such as 0x0100, ends the text even if more follow. With a capacity of 3 only 6
// bytes are fetched: 2 of head and then A and B.
INSTANTIATE_TEST_SUITE_P(
    Strings, VlmrStringDescriptorTest,
    ::testing::Values(VlmrStringCase{"Ascii", {10, 3, 'H', 0, 'u', 0, 'b', 0, '1', 0}, 43, "Hub1"},
                      VlmrStringCase{"HighBytesLost", {6, 3, 0xE9, 0x00, 0x41, 0x04}, 43, "\xE9\x41"},
                      VlmrStringCase{"EmptyWhenFirstLowByteIsZero", {6, 3, 0x00, 0x01, 'A', 0}, 43, ""},
                      VlmrStringCase{"CutToCapacity", {10, 3, 'A', 0, 'B', 0, 'C', 0, 'D', 0}, 3, "AB"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two bytes hold the head of the list but no language. Without one the string cannot be asked for,
// so there is no second request.
TEST_F(VlmrFilterTest, StringDescriptorFailsOnAShortLanguageList) {
    inHubFlash([&] {
        answer = [](const Sent&, os::Bytes&) { return Done(2); };
        char buffer[20] = {};
        EXPECT_EQ(filter().Get_StringDescriptor(handle, buffer, 19, 1), -1);
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_TRUE(Logged(L"set_device_paths: couldn't read device descriptor"));
    });
}

// --- identification block and command set ---

struct VlmrVersionCase {
    const char* name;
    bool vendorAnswers;
    bool basicAnswers;
    int result;
    // The command set the filter object must hold afterwards: 0 if the vendor request was
    // answered, 1 if only the basic one was, and -1 if neither was.
    int commandSet;
    std::size_t requests;
};

class VlmrGetVersionTest : public VlmrFilterTest, public ::testing::WithParamInterface<VlmrVersionCase> {};

// The current form is tried first and the legacy form only after it has failed. The order matters
// for a hub that answers both: it must be settled as current after a single request.
TEST_P(VlmrGetVersionTest, SettlesTheCommandSet) {
    inHubFlash([&] {
        const auto& c = GetParam();
        answer = [&](const Sent& s, os::Bytes& reply) {
            const bool answers = s.code == IOCTL_VLMRFILTER_BASIC ? c.basicAnswers : c.vendorAnswers;
            return answers ? FillReply(s, reply) : Fail(os::kErrorGenFailure);
        };
        // A value that none of the cases expects, so each outcome, the failure included, has to
        // set the command set anew.
        filter().m_iCommandSet = 7;
        std::uint8_t block[16] = {};
        EXPECT_EQ(filter().Get_Version(handle, block), c.result);
        EXPECT_EQ(filter().m_iCommandSet, c.commandSet);
        ASSERT_EQ(sent.size(), c.requests);
        EXPECT_EQ(sent[0].code, IOCTL_VLMRFILTER_VENDOR_IN);
        EXPECT_EQ(sent[0].request, Header(500, 2, 0, 0x52, 0, 0x07F0));
        EXPECT_EQ(sent[0].capacity, 16u);
        if (c.requests > 1) {
            EXPECT_EQ(sent[1].code, IOCTL_VLMRFILTER_BASIC);
            EXPECT_EQ(sent[1].request, Header(500, 0x52, 0, 0x07F0, 0, 0));
            EXPECT_EQ(sent[1].capacity, 16u);
        }
        // After two failed requests the caller's block must still be as it was, here zero.
        EXPECT_EQ(block[15], c.result == 0 ? 0xC0 + 15 : 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Hubs, VlmrGetVersionTest,
                         ::testing::Values(VlmrVersionCase{"Current", true, true, 0, 0, 1},
                                           VlmrVersionCase{"Legacy", false, true, 0, 1, 2},
                                           VlmrVersionCase{"Neither", false, false, -1, -1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VlmrFilterTest, TwoInstancesKeepTheirOwnCommandSet) {
    inHubFlash([&] {
        // The second object works on the same process, log and device handle, so the command set
        // is the only thing that can differ between the two.
        CVLMRFILTER0 other(hubFlash.process(), log());
        answer = [](const Sent& s, os::Bytes& reply) {
            return s.code == IOCTL_VLMRFILTER_BASIC ? FillReply(s, reply) : Fail(os::kErrorGenFailure);
        };
        std::uint8_t block[16];
        ASSERT_EQ(other.Get_Version(handle, block), 0);
        EXPECT_EQ(other.m_iCommandSet, kCommandSetLegacy);
        // This object never asked for the version here, so it still has the command set it was
        // constructed with. A shared setting would have turned to legacy with the call above.
        EXPECT_EQ(filter().m_iCommandSet, kCommandSetCurrent);
    });
}

}  // namespace
