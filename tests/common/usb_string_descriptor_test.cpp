// A string descriptor read through a hub port: the language list, then the string in the first language,
// each reply read as a whole buffer or by the bytes the request returned.
#include "common/usb_string_descriptor.h"

#include <gtest/gtest.h>

#include <string>

#include "common/byte_order.h"
#include "common/usb_contract.h"
#include "tests/support/simulated_pc.h"

namespace {

namespace usb = common::usb;

// One simulated hub's behaviour and what the read must give for it. The returned counts are set
// apart from what the hub really writes, because that difference is what separates the two ways of
// reading a reply.
struct StringCase {
    const char* name;
    usb::ReplyBytes replyBytes;
    bool languagesFail, stringFails;
    std::uint32_t languageDataReturned;  // data bytes the language reply says it returned (it writes 4)
    std::uint32_t stringDataReturned;    // likewise for the string reply (it writes "AB" and a "C" after)
    usb::StringStep step;
    int requests;
    std::uint16_t language;  // the language afterwards (it was 0x1234 before)
    std::wstring text;
};

// The pairs differ in one setting. With 6 string bytes returned, two for the descriptor's head and
// four for "AB", Returned gives "AB" while WholeBuffer also finds the "C". With 3 language bytes
// returned, the language in bytes 2 and 3 is incomplete, so Returned stops after one request.
const StringCase kCases[] = {
    {"Whole", usb::ReplyBytes::WholeBuffer, false, false, 4, 8, usb::StringStep::Done, 2, 0x0409, L"ABC"},
    {"Returned", usb::ReplyBytes::Returned, false, false, 4, 8, usb::StringStep::Done, 2, 0x0409, L"ABC"},
    {"ReturnedStopsTheText", usb::ReplyBytes::Returned, false, false, 4, 6, usb::StringStep::Done, 2, 0x0409, L"AB"},
    {"WholeReadsPastTheReturnedBytes", usb::ReplyBytes::WholeBuffer, false, false, 4, 6, usb::StringStep::Done, 2,
     0x0409, L"ABC"},
    {"AShortLanguageListFailsByTheReturnedBytes", usb::ReplyBytes::Returned, false, false, 3, 8,
     usb::StringStep::Languages, 1, 0x1234, L""},
    {"AShortLanguageListIsReadWhole", usb::ReplyBytes::WholeBuffer, false, false, 3, 8, usb::StringStep::Done, 2,
     0x0409, L"ABC"},
    {"LanguagesFail", usb::ReplyBytes::WholeBuffer, true, false, 4, 8, usb::StringStep::Languages, 1, 0x1234, L""},
    {"StringFails", usb::ReplyBytes::Returned, false, true, 4, 8, usb::StringStep::String, 2, 0x0409, L""},
};

class UsbStringDescriptorTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(UsbStringDescriptorTest, ReadsAsTheReplyBytesSay) {
    const StringCase& c = GetParam();
    tests::SimulatedPc pc;
    int requests = 0;
    // Stays 0xFFFF unless a string is asked for, so a string request that never came cannot pass
    // for one in the right language.
    std::uint16_t askedLanguage = 0xFFFF;
    pc.machine.addDevice(L"\\\\.\\HUB", std::make_shared<tests::FunctionDevice>([&](std::uint32_t code, const os::Bytes& request,
                                                                                    os::Bytes& reply) {
        ++requests;
        EXPECT_EQ(code, usb::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION);
        EXPECT_EQ(common::GetLe32(&request[usb::kDescriptorRequestIndex]), 3u) << "the port";
        // The low byte of the setup value is the descriptor index. Index 0 is the language list,
        // which is how the hub tells the two requests apart.
        const std::uint8_t index = request[usb::kSetupWValue];
        const bool languages = index == 0;
        if (!languages) askedLanguage = common::GetLe16(&request[usb::kSetupWIndex]);
        if (languages ? c.languagesFail : c.stringFails) {
            return os::IoControlResult{os::IoControlResult::Status::Failed, os::kErrorGenFailure, 0};
        }
        std::uint8_t* data = reply.data() + usb::kDescriptorRequestData;
        std::uint32_t returned = 0;
        if (languages) {
            const std::uint8_t list[] = {4, 3, 0x09, 0x04};
            // The whole list is written even when the case reports fewer bytes.
            std::copy(std::begin(list), std::end(list), data);
            returned = c.languageDataReturned;
        } else {
            EXPECT_EQ(index, 2);
            const std::uint8_t text[] = {8, 3, 'A', 0, 'B', 0, 'C', 0};
            std::copy(std::begin(text), std::end(text), data);
            returned = c.stringDataReturned;
        }
        // The count covers the request header as well as the data, as it does for DescriptorData.
        return os::IoControlResult{os::IoControlResult::Status::Completed, 0, usb::kDescriptorRequestData + returned};
    }));
    // Passed in and updated by the read. It keeps 0x1234 when the language request fails, but
    // already holds 0x0409 when only the string request fails.
    std::uint16_t language = 0x1234;
    usb::StringRead read;
    pc.run([&](os::System& system) {
        os::ScopedDevice hub = os::ScopedDevice::open(system.devices(), L"\\\\.\\HUB", {});
        // ASSERT_TRUE returns from the lambda alone, so the checks after it still run, on a
        // default StringRead.
        ASSERT_TRUE(hub.valid());
        read = usb::ReadStringDescriptor(system.devices(), hub.get(), 3, 2, language, c.replyBytes);
    });
    EXPECT_EQ(read.step, c.step);
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(language, c.language);
    EXPECT_EQ(read.text, c.text);
    // With a single request no string was asked for, and askedLanguage has nothing to compare.
    if (c.requests == 2) {
        EXPECT_EQ(askedLanguage, c.language) << "the string asked for in the first language";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbStringDescriptorTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
