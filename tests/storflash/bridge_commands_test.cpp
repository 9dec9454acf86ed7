// The bridge's vendor SCSI command set as bytes: the pass-through request in both layouts, each command's
// CDB, direction, length and time-out, how results are judged, and the device-level paths.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "common/byte_order.h"
#include "storflash/bridge_contract.h"
#include "storflash/scsi_pass_through.h"
#include "storflash/utility.h"
#include "tests/support/forwarding_system.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/in_process.h"
#include "tests/support/simulated_pc.h"

namespace {

using storflash::CUtility;
namespace sf = storflash;

// A process of the simulated PC whose pointers are as wide as the test asks.
class SizedSystem : public tests::ForwardingSystem {
public:
    // Stands in for the process it wraps and changes one answer, the pointer width, so a single
    // test binary can make the utility build both the 32-bit and the 64-bit request.
    SizedSystem(os::System& process, std::size_t pointerSize) : ForwardingSystem(process), pointerSize_(pointerSize) {}
    std::size_t pointerSize() override { return pointerSize_; }

private:
    std::size_t pointerSize_;
};

// One pass-through request as it reached the device.
struct Sent {
    os::Bytes request;
    // Room the caller offered for output, not the bytes filled in; a command that wants nothing
    // back shows 0 here.
    std::size_t replyCapacity = 0;
    sf::PassThroughHeader header;
    // Stays empty unless the header's direction is kScsiDataOut.
    os::Bytes dataOut;
    // Prints CdbLength bytes rather than the whole Cdb array, so comparing the text also checks
    // the command's length: a six-byte command gives six pairs, the reset gives twelve.
    std::string cdb() const {
        std::string text;
        // A space, two hex digits and the terminating zero fill the four characters exactly.
        char part[4];
        for (std::uint8_t i = 0; i < header.CdbLength; ++i) {
            std::snprintf(part, sizeof part, i ? " %02X" : "%02X", header.Cdb[i]);
            text += part;
        }
        return text;
    }
};

// How the device answers one command: by default completed, good status, every byte moved.
struct Answer {
    bool fails = false;
    std::uint8_t status = sf::kScsiStatusGood;
    // Left unset, the reply reports the requested length as moved. Set it to report a short
    // transfer.
    std::optional<std::uint32_t> moved;
    os::Bytes data;

    // The flag lets a test decide per command, as in failing(bridge.sent.size() == 2); false gives
    // the plain successful answer.
    static Answer failing(bool fails = true) { return with([&](Answer& a) { a.fails = fails; }); }
    static Answer withStatus(std::uint8_t status) { return with([&](Answer& a) { a.status = status; }); }
    static Answer withData(os::Bytes data) { return with([&](Answer& a) { a.data = std::move(data); }); }
    // The count and the data are independent: moving(3) reports three bytes and supplies none.
    static Answer moving(std::uint32_t moved, os::Bytes data = {}) {
        return with([&](Answer& a) { a.moved = moved, a.data = std::move(data); });
    }

private:
    // Starts from the default answer, so each factory states just what differs from a command that
    // went well.
    template <typename Change>
    static Answer with(Change change) {
        Answer a;
        change(a);
        return a;
    }
};

// A storage device of the machine that decodes each pass-through request by the layout of a process with
// pointers of this size and answers it.
class RecordingBridge {
public:
    // The device registered here calls back through `this`, so the object must stay alive and in
    // place as long as commands can reach the device. The pointer size must be the one the sending
    // process reports, or the header is decoded at the wrong offsets.
    RecordingBridge(sim::Machine& machine, const std::wstring& name, std::size_t pointerSize = 4)
        : pointerSize_(pointerSize) {
        machine.addDevice(name, std::make_shared<tests::FunctionDevice>(
                                    [this](std::uint32_t code, const os::Bytes& request, os::Bytes& reply) {
                                        return answerRequest(code, request, reply);
                                    }));
    }
    // Asked anew for each request, so a test can replace it between two commands.
    std::function<Answer(const Sent&)> answer = [](const Sent&) { return Answer{}; };
    // In order of arrival, and including the commands that were then answered with a failure.
    std::vector<Sent> sent;

private:
    // Decodes and records the request first, then lets `answer` decide what goes back. A failing
    // answer leaves the reply untouched; any other completes the call, even when the SCSI status
    // in the reply is bad, since that status is for the utility to judge.
    os::IoControlResult answerRequest(std::uint32_t code, const os::Bytes& request, os::Bytes& reply) {
        EXPECT_EQ(code, sf::kIoctlScsiPassThrough);
        const sf::PassThroughLayout layout = sf::LayoutFor(pointerSize_);
        Sent s;
        s.request = request;
        s.replyCapacity = reply.size();
        s.header = sf::ReadPassThroughHeader(layout, request.data());
        // Only an outgoing command has data worth keeping. It is found at the layout's own data
        // offset, so a request built for the other pointer width would not yield the expected
        // bytes.
        if (s.header.DataIn == sf::kScsiDataOut) {
            s.dataOut.assign(request.begin() + layout.dataArea, request.begin() + layout.dataArea + s.header.DataTransferLength);
        }
        // Must come before `answer` is called: an answer that looks at sent.size() counts the
        // current command too, so the second one sees 2.
        sent.push_back(s);
        const Answer a = answer(s);
        os::IoControlResult result;
        if (a.fails) {
            result.error = os::kErrorIoDevice;
            return result;
        }
        // A reply with no room for the structure gets no status and no count, yet the call still
        // completes. The reset command, which offers 0 bytes, takes this path.
        if (reply.size() >= layout.structureSize) {
            // Starting from the request's header keeps the fields the device does not change; just
            // the status and the moved count are replaced.
            sf::PassThroughHeader back = s.header;
            back.ScsiStatus = a.status;
            back.DataTransferLength = a.moved.value_or(s.header.DataTransferLength);
            sf::WritePassThroughHeader(layout, back, reply.data());
            std::copy_n(a.data.begin(), std::min(a.data.size(), reply.size() - layout.dataArea),
                        reply.begin() + layout.dataArea);
        }
        result.status = os::IoControlResult::Status::Completed;
        // Reports the full reply even for a short transfer, so a short count shows up in the
        // header's DataTransferLength and nowhere else.
        result.bytesReturned = static_cast<std::uint32_t>(reply.size());
        return result;
    }
    std::size_t pointerSize_;
};

// StorFlash's utility in a process of the simulated PC (a 32-bit program).
struct StorFlashParts {
    explicit StorFlashParts(os::System& system) : system(system) { log.setLevel(common::kLogAll); }
    // Declaration order matters: the log is built from the system and the utility from both, so
    // `system` and `log` have to stay above `utility`.
    os::System& system;
    common::DebugLog log{system};
    CUtility utility{system, log};
};

class BridgeCommandsTest : public ::testing::Test {
protected:
    // Runs `body` in StorFlash; utility() and open() are the running program's.
    void inStorFlash(const std::function<void()>& body) { storFlash.run(body); }
    CUtility& utility() { return storFlash->utility; }
    // Opens the path that `bridge` is registered under, so commands sent over the handle end up in
    // bridge.sent. Each call opens the device again; the tests do so for every command.
    os::DeviceHandle open() {
        return storFlash.process().devices().open(L"\\\\.\\PhysicalDrive1", storflash::kBridgeOpenMode);
    }

    // The PC comes first because the two members below are built on it. Destruction runs the other
    // way, so StorFlash goes before the bridge whose callback it may use, and the machine goes
    // last.
    tests::SimulatedPc pc;
    RecordingBridge bridge{pc.machine, L"\\\\.\\PhysicalDrive1"};
    tests::InProcess<StorFlashParts> storFlash{pc};
};

// --- the request in the layout of the process ---

struct LayoutCase {
    // Given to both the process and the bridge, so the two agree on the offsets.
    std::size_t pointerSize;
    const char* header;  // the structure, written out by hand
    // The whole request buffer: 80 + 65536 = 65616 for 32-bit. For 64-bit, 92 + 65536 = 65628 goes
    // up to the next multiple of 8, 65632.
    std::size_t bufferSize;
    std::size_t replyCapacity;  // data offset + 38
};

// Has no shared fixture, because each case needs its own bridge and process of one pointer width.
class PassThroughLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Sends one INQUIRY and compares the raw request with bytes written out by hand. The check does
// not go through LayoutFor or the header reader, so a mistake shared by the utility and the
// simulated bridge would still show.
TEST_P(PassThroughLayoutTest, InquiryRequestByteForByte) {
    const LayoutCase& c = GetParam();
    tests::SimulatedPc pc;
    RecordingBridge bridge(pc.machine, L"\\\\.\\PhysicalDrive1", c.pointerSize);
    pc.run([&](os::System& process) {
        // Wraps the real simulated process, so opening the device works as usual while the utility
        // sees the width under test.
        SizedSystem system(process, c.pointerSize);
        common::DebugLog log(system);
        CUtility utility(system, log);
        std::uint8_t inquiry[sf::kInquiryLength];
        EXPECT_EQ(utility.SCSI9631_Inquiry(system.devices().open(L"\\\\.\\PhysicalDrive1", storflash::kBridgeOpenMode),
                                           inquiry, sf::kInquiryLength),
                  storflash::kCommandOk);
    });
    // An assertion, because the lines below index the first request.
    ASSERT_EQ(bridge.sent.size(), 1u);
    const os::Bytes& request = bridge.sent[0].request;
    const os::Bytes expected = tests::Hex(c.header);
    ASSERT_EQ(request.size(), c.bufferSize);
    // The hand-written part is 44 bytes (2C) or 56 bytes (38), the same number the structure
    // carries in its first field.
    EXPECT_EQ(os::Bytes(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    // Sense and data areas go out zero-filled.
    EXPECT_TRUE(std::all_of(request.begin() + static_cast<std::ptrdiff_t>(expected.size()), request.end(),
                            [](std::uint8_t b) { return b == 0; }));
    // The input buffer is always full size, but the output asked for ends with the data: 80 + 38 =
    // 118 bytes, or 92 + 38 = 130.
    EXPECT_EQ(bridge.sent[0].replyCapacity, c.replyCapacity);
}

// The expected bytes are little-endian, so 26 00 00 00 is the 38-byte transfer length and 50 00 00
// 00 the data offset 80. The last argument names the cases Bits32 and Bits64 in the test output.
INSTANTIATE_TEST_SUITE_P(
    BothArchitectures, PassThroughLayoutTest,
    ::testing::Values(
        // 32-bit: DataBufferOffset is 4 bytes at 20; sense at 48, data at 80.
        LayoutCase{4,
                   "2C 00 00 00 00 00 0C 18 01 00 00 00 26 00 00 00 03 00 00 00 50 00 00 00 30 00 00 00 "
                   "12 00 00 00 26 00 00 00 00 00 00 00 00 00 00 00",
                   65616, 80 + 38},
        // 64-bit: DataBufferOffset is 8 bytes at 24 and moves SenseInfoOffset and Cdb; sense at 60, data at 92.
        LayoutCase{8,
                   "38 00 00 00 00 00 0C 18 01 00 00 00 26 00 00 00 03 00 00 00 00 00 00 00 "
                   "5C 00 00 00 00 00 00 00 3C 00 00 00 12 00 00 00 26 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                   65632, 92 + 38}),
    [](const auto& info) { return info.param.pointerSize == 4 ? "Bits32" : "Bits64"; });

// --- one command each ---

TEST_F(BridgeCommandsTest, ConfigurationOfAnyLengthButOneHundredTwentyEightIsRefusedUnsent) {
    inStorFlash([&] {
        std::uint8_t buffer[256] = {};
        // Zero, the two neighbours of 128, and a larger round size. The buffer holds 256 bytes, so
        // even a length accepted by mistake would stay inside it.
        for (std::uint32_t length : {0u, 127u, 129u, 256u}) {
            for (std::uint8_t direction : {storflash::kDirectionRead, storflash::kDirectionWrite}) {
                EXPECT_EQ(utility().SCSI9631_AccessConfigEEPROM(open(), direction, buffer, length), storflash::kCommandRefused)
                    << length;
            }
        }
        // The return code alone would not show that a write never touched the device; the empty
        // record does.
        EXPECT_TRUE(bridge.sent.empty());
    });
}

TEST_F(BridgeCommandsTest, ConfigurationReadAndWriteMoveOneHundredTwentyEightBytes) {
    inStorFlash([&] {
        os::Bytes eeprom(128);
        // Since 7 is odd, the 128 values all differ in their low 8 bits (index 37 gives 259,
        // stored as 3), so a shifted or repeated byte cannot pass unnoticed.
        for (std::size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<std::uint8_t>(i * 7);
        bridge.answer = [&](const Sent&) { return Answer::withData(eeprom); };
        std::uint8_t buffer[128] = {};
        ASSERT_EQ(utility().SCSI9631_AccessConfigEEPROM(open(), storflash::kDirectionRead, buffer, 128), storflash::kCommandOk);
        EXPECT_EQ(os::Bytes(buffer, buffer + 128), eeprom);
        // Writes back the buffer the read has just filled, which is why the outgoing data is
        // compared with the same `eeprom`. A read is given 3 seconds, a write 60.
        ASSERT_EQ(utility().SCSI9631_AccessConfigEEPROM(open(), storflash::kDirectionWrite, buffer, 128), storflash::kCommandOk);
        ASSERT_EQ(bridge.sent.size(), 2u);
        EXPECT_EQ(bridge.sent[0].cdb(), "E0 00 00 00 00 00");
        EXPECT_EQ(bridge.sent[0].header.DataIn, sf::kScsiDataIn);
        EXPECT_EQ(bridge.sent[0].header.TimeOutValue, 3u);
        EXPECT_EQ(bridge.sent[1].cdb(), "E1 00 00 00 00 00");
        EXPECT_EQ(bridge.sent[1].header.DataIn, sf::kScsiDataOut);
        EXPECT_EQ(bridge.sent[1].header.TimeOutValue, 60u);
        EXPECT_EQ(bridge.sent[1].dataOut, eeprom);
    });
}

TEST_F(BridgeCommandsTest, RegisterReadOfTwoHundredFiftySixBytesIsOneCommand) {
    inStorFlash([&] {
        os::Bytes registers(256);
        // Descending values, so the result differs from both the zeroed buffer and a plain index
        // count.
        for (std::size_t i = 0; i < registers.size(); ++i) registers[i] = static_cast<std::uint8_t>(255 - i);
        bridge.answer = [&](const Sent&) { return Answer::withData(registers); };
        std::uint8_t buffer[256] = {};
        ASSERT_EQ(utility().SCSI9631_AccessRegister(open(), storflash::kDirectionRead, 0xC8F0, buffer, 256),
                  storflash::kCommandOk);
        ASSERT_EQ(bridge.sent.size(), 1u);
        // The length's low 8 bits: 256 is sent as 0.
        EXPECT_EQ(bridge.sent[0].cdb(), "E4 00 00 C8 F0 00");
        // The command block's length byte cannot express 256, so the true length travels in the
        // pass-through header. The register address C8F0 sits in CDB bytes 3 and 4, high byte
        // first.
        EXPECT_EQ(bridge.sent[0].header.DataTransferLength, 256u);
        EXPECT_EQ(bridge.sent[0].header.DataIn, sf::kScsiDataIn);
        EXPECT_EQ(os::Bytes(buffer, buffer + 256), registers);
        // One past the limit: the low 8 bits of 257 are 1, which would read as a one-byte request.
        // It is refused before anything is sent, so the count below stays at 1.
        EXPECT_EQ(utility().SCSI9631_AccessRegister(open(), storflash::kDirectionRead, 0, buffer, 257),
                  storflash::kCommandRefused);
        EXPECT_EQ(bridge.sent.size(), 1u);
    });
}

TEST_F(BridgeCommandsTest, RegisterWriteCarriesItsValueInTheCommandBlock) {
    inStorFlash([&] {
        // Four different bytes show which of them travel. The first, 5A, appears in CDB byte 1;
        // the data area carries four zeros, so 1, 2 and 3 are not sent, and the CDB's last byte
        // stays 0 although the length is 4.
        std::uint8_t value[4] = {0x5A, 1, 2, 3};
        ASSERT_EQ(utility().SCSI9631_AccessRegister(open(), storflash::kDirectionWrite, 0x1234, value, 4), storflash::kCommandOk);
        EXPECT_EQ(bridge.sent[0].cdb(), "E5 5A 00 12 34 00");
        EXPECT_EQ(bridge.sent[0].dataOut, os::Bytes(4, 0));
        EXPECT_EQ(bridge.sent[0].header.TimeOutValue, 60u);
    });
}

TEST_F(BridgeCommandsTest, FirmwareImageGoesOutInConsecutiveChunksWithOneCdb) {
    inStorFlash([&] {
        // 131073 bytes: two full chunks and a last one of a single byte.
        os::Bytes image(65536 * 2 + 1);
        // i * 31 alone repeats every 256 bytes and would make the full chunks identical. Adding
        // the chunk number makes them differ, with first bytes 0, 1 and 2, so a chunk sent twice
        // or out of order is caught.
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + i / 65536);
        ASSERT_EQ(utility().SCSI9631_AccessFirmwareEEPROM(open(), storflash::kDirectionWrite, image.data(),
                                                        static_cast<std::uint32_t>(image.size())),
                  storflash::kCommandOk);
        ASSERT_EQ(bridge.sent.size(), 3u);
        const std::size_t lengths[] = {65536, 65536, 1};
        std::size_t at = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            // Nothing in the command block says which part of the image a chunk is, so the order
            // of sending is what places it.
            EXPECT_EQ(bridge.sent[i].cdb(), "E3 00 00 00 00 00");
            EXPECT_EQ(bridge.sent[i].header.DataIn, sf::kScsiDataOut);
            EXPECT_EQ(bridge.sent[i].header.DataTransferLength, lengths[i]);
            EXPECT_EQ(bridge.sent[i].header.TimeOutValue, 60u);
            EXPECT_EQ(bridge.sent[i].dataOut, os::Bytes(image.begin() + at, image.begin() + at + lengths[i]));
            at += lengths[i];
        }
    });
}

TEST_F(BridgeCommandsTest, FirmwareWriteStopsAtTheFirstFailedChunk) {
    inStorFlash([&] {
        // The request is recorded before it is answered, so this fails exactly the second chunk.
        bridge.answer = [&](const Sent&) { return Answer::failing(bridge.sent.size() == 2); };
        os::Bytes image(65536 * 2 + 1, 0xA5);
        EXPECT_EQ(utility().SCSI9631_AccessFirmwareEEPROM(open(), storflash::kDirectionWrite, image.data(),
                                                        static_cast<std::uint32_t>(image.size())),
                  storflash::kCommandFailed);
        // The third chunk is not sent and the failed one is not tried again.
        EXPECT_EQ(bridge.sent.size(), 2u);
    });
}

TEST_F(BridgeCommandsTest, EmptyFirmwareImageSendsNothing) {
    inStorFlash([&] {
        const std::uint8_t none = 0;
        // Length 0 counts as success here, unlike the configuration access, which refuses it. A
        // caller that must not take an empty image for an update has to check for it itself.
        EXPECT_EQ(utility().SCSI9631_AccessFirmwareEEPROM(open(), storflash::kDirectionWrite, &none, 0), storflash::kCommandOk);
        EXPECT_TRUE(bridge.sent.empty());
    });
}

// Every command is judged the same way: the call and the SCSI status; a vendor command that moved fewer
// bytes than asked also failed.
struct OutcomeCase {
    const char* name;
    Answer answer;
    // The one result that both commands of the test must give for this answer.
    int expected;
};

// Joins the shared fixture with a parameter, so the cases run against the same bridge and program
// as the single tests.
class CommandOutcomeTest : public BridgeCommandsTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(CommandOutcomeTest, RegisterAndConfigurationReads) {
    inStorFlash([&] {
        bridge.answer = [&](const Sent&) { return GetParam().answer; };
        std::uint8_t buffer[128] = {};
        // Both lengths, 7 and 128, are above the 3 bytes of the ShortTransfer case, so that one
        // answer is short for either command.
        EXPECT_EQ(utility().SCSI9631_AccessRegister(open(), storflash::kDirectionRead, sf::REG_FW_VERSION, buffer, 7),
                  GetParam().expected);
        EXPECT_EQ(utility().SCSI9631_AccessConfigEEPROM(open(), storflash::kDirectionRead, buffer, 128), GetParam().expected);
    });
}

// The device call itself succeeds in each case but CallFails; the other failures have to be read
// from the returned header.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CommandOutcomeTest,
    ::testing::Values(OutcomeCase{"Good", Answer{}, storflash::kCommandOk},
                      OutcomeCase{"CallFails", Answer::failing(), storflash::kCommandFailed},
                      OutcomeCase{"CheckCondition", Answer::withStatus(sf::kScsiStatusCheckCondition), storflash::kCommandFailed},
                      OutcomeCase{"Busy", Answer::withStatus(0x08), storflash::kCommandFailed},
                      OutcomeCase{"ShortTransfer", Answer::moving(3), storflash::kCommandFailed}),
    [](const auto& info) { return info.param.name; });

TEST_F(BridgeCommandsTest, ShortInquiryLeavesTheMissingBytesZero) {
    inStorFlash([&] {
        // The device reports 36 of the 38 bytes asked for. For a vendor command that would be a
        // failure, but an inquiry still succeeds.
        bridge.answer = [](const Sent&) { return Answer::moving(36, os::Bytes(36, 0x41)); };
        std::uint8_t inquiry[sf::kInquiryLength];
        // Filled with a value that is neither zero nor the answer, so the zeros at 36 and 37 must
        // have been written by the call and are not left over.
        std::fill_n(inquiry, sf::kInquiryLength, 0xEE);
        ASSERT_EQ(utility().SCSI9631_Inquiry(open(), inquiry, sf::kInquiryLength), storflash::kCommandOk);
        EXPECT_EQ(inquiry[35], 0x41);
        EXPECT_EQ(inquiry[36], 0);
        EXPECT_EQ(inquiry[37], 0);
    });
}

TEST_F(BridgeCommandsTest, ResetAsksForNoOutputAndOnlyTheCallDecides) {
    inStorFlash([&] {
        // Nothing comes back, so not even a CHECK CONDITION could be seen.
        bridge.answer = [](const Sent&) { return Answer::withStatus(sf::kScsiStatusCheckCondition); };
        ASSERT_EQ(utility().SCSI9631_CPURST(open()), storflash::kCommandOk);
        ASSERT_EQ(bridge.sent.size(), 1u);
        EXPECT_EQ(bridge.sent[0].cdb(), "E8 00 00 00 00 00 00 00 00 00 00 00");
        // With no output buffer the simulated device has nowhere to put its status, which is why
        // the bad status above still ends in kCommandOk.
        EXPECT_EQ(bridge.sent[0].replyCapacity, 0u);
        EXPECT_EQ(bridge.sent[0].header.DataTransferLength, 0u);
        EXPECT_EQ(bridge.sent[0].header.TimeOutValue, 1u);
        // A failure of the call itself is the one outcome the utility can notice here.
        bridge.answer = [](const Sent&) { return Answer::failing(); };
        EXPECT_EQ(utility().SCSI9631_CPURST(open()), storflash::kCommandFailed);
    });
}

TEST_F(BridgeCommandsTest, ResetOnAnInvalidHandleIsStillSentAndFails) {
    inStorFlash([&] {
        // The result is kCommandFailed, not kCommandRefused, the answer the drive serial command
        // gives for a handle of 0.
        EXPECT_EQ(utility().SCSI9631_CPURST(os::kInvalidDevice), storflash::kCommandFailed);
        std::wstring trace;
        // Joined into one text, so the search does not depend on which debug line holds the
        // message.
        for (const auto& line : pc.debugLines()) trace += line;
        EXPECT_NE(trace.find(L"SCSI9631_CPURST: hDev not valid"), std::wstring::npos);
    });
}

TEST_F(BridgeCommandsTest, DriveSerialHasTheBytesOfEachWordSwapped) {
    inStorFlash([&] {
        // A 512-byte sector whose serial field is the 20 bytes from offset 20, that is, words 10
        // to 19.
        os::Bytes identify(512, 0);
        const char* words = "BADCFEHGJILKNMPORQTS";  // "ABCDEFGHIJKLMNOPQRST" as the drive stores it
        std::copy(words, words + 20, identify.begin() + 20);
        bridge.answer = [&](const Sent&) { return Answer::withData(identify); };
        // Starts non-empty to show that the serial is appended to the caller's text and does not
        // replace it.
        std::wstring serial = L"0000";
        ASSERT_EQ(utility().ATAPassThrough_GetHDSerialNumber(open(), serial), storflash::kCommandOk);
        EXPECT_EQ(serial, L"0000ABCDEFGHIJKLMNOPQRST");
        EXPECT_EQ(bridge.sent[0].cdb(), "A1 08 0E 00 01 00 00 00 A0 EC 00 00");
        EXPECT_EQ(bridge.sent[0].header.DataTransferLength, 512u);
        // Far longer than the 3 seconds of the other reads.
        EXPECT_EQ(bridge.sent[0].header.TimeOutValue, 65535u);
        // A handle of 0 is turned down before any command is built, so it gives a refusal and not
        // a failure.
        EXPECT_EQ(utility().ATAPassThrough_GetHDSerialNumber(0, serial), storflash::kCommandRefused);
    });
}

// --- a listed bridge ---

TEST_F(BridgeCommandsTest, ResetOfACdRomBridgeStillGoesToItsPhysicalDrive) {
    inStorFlash([&] {
        // Both devices carry the number 3, so the entry's address fits either name and the choice
        // between them rests on the command and the CD-ROM flag.
        RecordingBridge cdRom(pc.machine, L"\\\\.\\CDROM3");
        RecordingBridge disk(pc.machine, L"\\\\.\\PhysicalDrive3");
        storflash::DEV_ENTRY& entry = utility().m_DevList.Devs[0];
        entry.m_bCDROM = 1;
        entry.m_ucPhysicalAddress = 3;
        EXPECT_TRUE(utility().vCPURST(0, 1));
        EXPECT_EQ(disk.sent.size(), 1u);
        EXPECT_TRUE(cdRom.sent.empty());
        // The configuration goes to the CD-ROM device.
        storflash::ConfigEeprom buffer{};
        EXPECT_TRUE(utility().vWrRdConfiguration(0, storflash::kDirectionRead, buffer));
        EXPECT_EQ(cdRom.sent.size(), 1u);
        // Still the one reset from before, so the configuration read was not sent to both devices.
        EXPECT_EQ(disk.sent.size(), 1u);
    });
}

TEST_F(BridgeCommandsTest, FirmwareUpdateWritesTheWorkingImageAndRefusesAnEmptyOne) {
    inStorFlash([&] {
        storflash::DEV_ENTRY& entry = utility().m_DevList.Devs[0];
        // Address 1 leads to PhysicalDrive1, the fixture's own bridge.
        entry.m_ucPhysicalAddress = 1;
        // Put where the utility itself looks for the working image, so no firmware file has to be
        // framed first. The bytes are a whole frame: length 3, three firmware bytes, the chip code
        // 3C and the sum 1 + 2 + 3 = 06.
        pc.putFile(utility().strTempBinDataFilePath(), tests::Hex("03 00 01 02 03 3C 06"));
        EXPECT_TRUE(utility().vUpdateFirmware(0));
        ASSERT_EQ(bridge.sent.size(), 1u);
        EXPECT_EQ(bridge.sent[0].dataOut, tests::Hex("03 00 01 02 03 3C 06"));
        // Replaces the image with an empty file. The write command below would report success for
        // 0 bytes, so the refusal has to come from the update itself; otherwise an unwritten
        // bridge would count as updated.
        pc.putFile(utility().strTempBinDataFilePath(), os::Bytes{});
        EXPECT_FALSE(utility().vUpdateFirmware(0));
        EXPECT_EQ(bridge.sent.size(), 1u);
    });
}

}  // namespace
