// The buffers of the USB I/O controls as the programs build and read them, against bytes written out by
// hand from the structures' published layouts.
#include "common/usb_ioctl.h"

#include <gtest/gtest.h>

namespace {

using namespace common::usb;

// Takes ints so that a list can mix hex values and characters without narrowing errors; each value
// is cut to its low byte.
os::Bytes Bytes(std::initializer_list<int> values) {
    os::Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The port number 0x0103 has two different non-zero bytes, so the expected 03 01 00 00 shows both
// the little-endian order and the full four-byte width of the index. A port such as 1 would not
// tell a one-byte write from a four-byte one.
TEST(UsbIoctlTest, ConnectionInformationAsksForItsPortInAZeroedBlock) {
    const os::Bytes buffer = ConnectionInformationBuffer(0x0103, 365);
    ASSERT_EQ(buffer.size(), 365u);
    EXPECT_EQ(os::Bytes(buffer.begin(), buffer.begin() + 4), Bytes({0x03, 0x01, 0, 0}));
    EXPECT_TRUE(std::all_of(buffer.begin() + 4, buffer.end(), [](std::uint8_t b) { return b == 0; }));
    // The header is 35 bytes: index 4, device descriptor 18, configuration, speed and hub flag 1
    // each, address 2, pipe count 4 and status 4. A request for 10 bytes is raised to that.
    EXPECT_EQ(ConnectionInformationBuffer(1, 10).size(), 35u) << "never smaller than the header";
}

TEST(UsbIoctlTest, ConnectionInformationIsReadFieldByField) {
    // ConnectionIndex 2; a USB 3.0 hub's device descriptor; configuration 1; SuperSpeed; a hub; address
    // 0x0123; one open pipe; DeviceConnected; then one pipe entry.
    const os::Bytes reply = Bytes({0x02, 0, 0, 0,                                               // index
                                   0x12, 0x01, 0x00, 0x03, 0x09, 0x00, 0x03, 0x09, 0x08, 0x74,  // descriptor
                                   0x73, 0x34, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01,              //
                                   0x01,                                                        // configuration
                                   0x03,                                                        // speed
                                   0x01,                                                        // hub
                                   0x23, 0x01,                                                  // address
                                   0x01, 0, 0, 0,                                               // pipes
                                   0x01, 0, 0, 0,                                               // status
                                   0x07, 0x05, 0x81, 0x03, 0x02, 0x00, 0x0C, 0, 0, 0, 0});
    // The fields are packed without padding: the descriptor starts at offset 4, configuration,
    // speed and hub flag are at 22, 23 and 24, the address at the odd offset 25, pipes at 27 and
    // status at 31. A parser that aligned the address to 26 would read the wrong bytes from there
    // on.
    const ConnectionInformation c = ParseConnectionInformation(reply);
    EXPECT_EQ(c.connectionIndex, 2u);
    EXPECT_EQ(c.deviceDescriptor.bLength, 18);
    EXPECT_EQ(c.deviceDescriptor.bcdUSB, 0x0300);
    EXPECT_EQ(c.deviceDescriptor.bDeviceClass, 9);
    EXPECT_EQ(c.deviceDescriptor.bDeviceProtocol, 3);
    // The raw byte is kept. For SuperSpeed it is an exponent, so 9 means 2^9 = 512 bytes, and the
    // parser leaves that conversion to its caller.
    EXPECT_EQ(c.deviceDescriptor.bMaxPacketSize0, 9);
    // Bytes 08 74 are read low byte first, which gives 0x7408.
    EXPECT_EQ(c.deviceDescriptor.idVendor, 0x7408);
    EXPECT_EQ(c.deviceDescriptor.idProduct, 0x3473);
    EXPECT_EQ(c.deviceDescriptor.bcdDevice, 0x0100);
    EXPECT_EQ(c.deviceDescriptor.iManufacturer, 1);
    EXPECT_EQ(c.deviceDescriptor.iProduct, 2);
    EXPECT_EQ(c.deviceDescriptor.iSerialNumber, 3);
    EXPECT_EQ(c.deviceDescriptor.bNumConfigurations, 1);
    EXPECT_EQ(c.currentConfigurationValue, 1);
    EXPECT_EQ(c.speed, UsbSuperSpeed);
    EXPECT_TRUE(c.deviceIsHub);
    EXPECT_EQ(c.deviceAddress, 0x0123);
    EXPECT_EQ(c.numberOfOpenPipes, 1u);
    EXPECT_EQ(c.connectionStatus, DeviceConnected);
    // Four bytes hold the index but not the status at offset 31, so the status must come back as 0
    // and not be read past the end of the reply.
    EXPECT_EQ(ParseConnectionInformation(Bytes({1, 0, 0, 0})).connectionStatus, 0u) << "a short reply reads as nothing";
}

TEST(UsbIoctlTest, NodeInformationGivesThePortCount) {
    os::Bytes reply = NodeInformationBuffer();
    // Four bytes of node type, 71 of hub descriptor and one for the bus-power flag make 76, which
    // is why the flag is set at offset 75 below.
    ASSERT_EQ(reply.size(), 76u);
    const os::Bytes head = Bytes({0, 0, 0, 0, 0x09, 0x29, 0x07, 0x09, 0x00, 0x32, 0x00});
    std::copy(head.begin(), head.end(), reply.begin());
    reply[75] = 1;
    const NodeInformation n = ParseNodeInformation(reply);
    EXPECT_EQ(n.nodeType, 0u);
    // The port count is the third byte of the hub descriptor, at offset 6. The characteristics
    // follow it directly at the odd offset 7, again without padding.
    EXPECT_EQ(n.bNumberOfPorts, 7);
    EXPECT_EQ(n.wHubCharacteristics, 0x0009);
    EXPECT_TRUE(n.hubIsBusPowered);
}

// One descriptor request and the 12 bytes it must begin with: the port in four bytes, then the
// eight-byte USB setup packet.
struct DescriptorCase {
    const char* name;
    std::uint8_t type, index;
    std::uint16_t language, length;
    os::Bytes header;
};

class DescriptorRequestTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorRequestTest, CarriesTheSetupPacket) {
    const auto& c = GetParam();
    // The last argument is the room for data, 12 + 2048 = 2060 bytes in all. It is separate from
    // the length in the setup packet, which stays what the case asks for, such as 4 or 255.
    const os::Bytes request = DescriptorRequest(4, c.type, c.index, c.language, c.length, 2048);
    ASSERT_EQ(request.size(), 2060u);
    EXPECT_EQ(os::Bytes(request.begin(), request.begin() + 12), c.header);
}

// The setup value carries the index in its low byte and the type in its high byte: type 2 with
// index 0 becomes 00 02. SerialString has 3 for both and could not show a swap, but the other two
// cases do.
INSTANTIATE_TEST_SUITE_P(
    Setup, DescriptorRequestTest,
    ::testing::Values(DescriptorCase{"LanguageList", 3, 0, 0, 4, Bytes({4, 0, 0, 0, 0x80, 6, 0x00, 0x03, 0, 0, 4, 0})},
                      DescriptorCase{"SerialString", 3, 3, 0x0409, 255,
                                     Bytes({4, 0, 0, 0, 0x80, 6, 0x03, 0x03, 0x09, 0x04, 0xFF, 0})},
                      DescriptorCase{"Configuration", 2, 0, 0, 0x0400,
                                     Bytes({4, 0, 0, 0, 0x80, 6, 0x00, 0x02, 0, 0, 0x00, 0x04})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsbIoctlTest, DescriptorDataIsWhatFollowsTheRequestUpToTheBytesReturned) {
    os::Bytes reply = DescriptorRequest(1, 3, 0, 0, 4, 2048);
    const os::Bytes language = Bytes({4, 3, 0x09, 0x04});
    std::copy(language.begin(), language.end(), reply.begin() + 12);
    // The count of returned bytes includes the 12-byte request header, so 16 leaves the four data
    // bytes and 12 leaves none.
    EXPECT_EQ(DescriptorData(reply, 16), language);
    EXPECT_EQ(DescriptorData(reply, 12), os::Bytes{});
    EXPECT_EQ(DescriptorData(reply, 100000).size(), 2048u) << "never past the buffer";
}

TEST(UsbIoctlTest, NamesReadTheirLengthAndTheirText) {
    // USB_NODE_CONNECTION_NAME for port 5: ActualLength 16 (8 + "AB" + terminator), the name "AB".
    const os::Bytes connection = Bytes({5, 0, 0, 0, 16, 0, 0, 0, 'A', 0, 'B', 0, 0, 0});
    EXPECT_EQ(ConnectionNameActualLength(connection), 16u);
    // The text starts at offset 8, after the port and the length, and stops before the zero
    // character.
    EXPECT_EQ(ConnectionNameText(connection), L"AB");
    EXPECT_EQ(ConnectionNameBuffer(5, 10), Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // USB_ROOT_HUB_NAME: ActualLength 10, "XY", terminated.
    const os::Bytes root = Bytes({10, 0, 0, 0, 'X', 0, 'Y', 0, 0, 0});
    EXPECT_EQ(RootHubNameActualLength(root), 10u);
    EXPECT_EQ(RootHubNameText(root), L"XY");
    // The length field still says 10 but only 8 bytes are there, so the reader has to stop at the
    // buffer's end and not trust the field.
    EXPECT_EQ(RootHubNameText(Bytes({10, 0, 0, 0, 'X', 0, 'Y', 0})), L"XY") << "an unterminated name ends with the buffer";
    // The smallest buffer holds the four-byte length and one two-byte character, so a request for
    // 2 bytes gives 6.
    EXPECT_EQ(RootHubNameBuffer(2).size(), 6u);
}

TEST(UsbIoctlTest, AStringDescriptorIsReadFromTheDataAreaAsLowBytes) {
    struct Case {
        const char* name;
        os::Bytes data;  // after the 12-byte request header
        // Bytes 2 and 3 of the data, read as a language whatever the descriptor holds: the text
        // "Vlm" gives 0x0056, its first character.
        std::uint16_t language;
        std::wstring text;
    };
    const Case cases[] = {
        {"LanguageList", Bytes({4, 3, 0x09, 0x04}), 0x0409, L"\x09"},
        {"Text", Bytes({8, 3, 'V', 0, 'l', 0, 'm', 0}), 0x0056, L"Vlm"},
        // Characters above U+00FF keep only their low byte; a zero low byte ends the text.
        {"HighBytesDropped", Bytes({8, 3, 0x41, 0x30, 'b', 0, 0x00, 0x31}), 0x3041, L"Ab"},
        {"NothingWritten", Bytes({}), 0, L""},
        {"OddLength", Bytes({5, 3, 'Q', 0, 'R'}), 0x0051, L"QR"},
    };
    for (const Case& c : cases) {
        // At least four data bytes are kept, so the case where nothing was written still has a
        // zeroed language field to read.
        os::Bytes reply(12 + std::max<std::size_t>(c.data.size(), 4), 0);
        // The header is filled with a non-zero byte so that a reader starting at the wrong offset
        // gives a visibly wrong language or text.
        std::fill_n(reply.begin(), 12, 0xEE);
        std::copy(c.data.begin(), c.data.end(), reply.begin() + 12);
        EXPECT_EQ(DescriptorRequestFirstLanguage(reply), c.language) << c.name;
        EXPECT_EQ(DescriptorRequestLowByteText(reply), c.text) << c.name;
    }
    EXPECT_EQ(DescriptorRequestFirstLanguage(Bytes({1, 2, 3})), 0) << "a buffer shorter than the header holds none";
}

}  // namespace
