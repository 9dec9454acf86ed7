// Plug and Play under Wine. Wine lists a few devices of its own (a monitor, its HID and USB bus drivers,
// two virtual HID devices with their interfaces, a PCI stand-in) and no USB host controller or hub, as
// no USB hardware reaches it. Its configuration manager and its SetupDiSetClassInstallParamsW are stubs:
// the tests that need them say so and skip.
#include <windows.h>

#include <cfgmgr32.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/win32/win32_system.h"

namespace {

using os::Guid;
using os::GuidOf;

const Guid kHostControllerInterface = GuidOf(L"{3ABF6F2D-71C4-462A-8A92-1E6861E6AF27}");
const Guid kHubInterface = GuidOf(L"{F18A0E88-C30C-11D0-8815-00A0C906BED8}");
const Guid kHidInterface = GuidOf(L"{4D1E55B2-F16F-11CF-88CB-001111000030}");
const Guid kUsbSetupClass = GuidOf(L"{36FC9E60-C465-11CF-8056-444553540000}");

constexpr std::uint32_t kInterfaceFlags = os::kDigcfPresent | os::kDigcfDeviceInterface;
constexpr std::uint32_t kEveryDeviceFlags = os::kDigcfPresent | os::kDigcfAllClasses;
constexpr std::uint32_t kSpintActive = 1;
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegMultiSz = 7;
// More than any machine under test lists; an enumeration that has not ended by then never will.
constexpr std::uint32_t kMaxListed = 1000;

// Works on its own copy and by length, so a terminator inside the text does not stop it. The tests
// upper-case what Windows returns before comparing it, as device paths and ids may come in either
// case.
std::wstring upper(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The terminator stays in the text: 78 bytes become 39 characters, the last of them a null.
// Callers count on this when they check how the data ends.
std::wstring textOf(const os::Bytes& data) {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text;
}

struct ListedInterface {
    os::DeviceInterfaceElement element;
    std::wstring path;
    os::DeviceInfoElement device;
};

class PnpTest : public testing::Test {
protected:
    // Every interface of the class in the set, each with its path and device; the enumeration must end
    // as SetupAPI ends it.
    std::vector<ListedInterface> interfaces(os::DeviceInfoSet& set, const Guid& interfaceClass) {
        std::vector<ListedInterface> listed;
        ListedInterface next;
        for (std::uint32_t index = 0; index < kMaxListed; ++index) {
            // Another error than "no more items" would cut the list short and look like its end,
            // so the reason for stopping is checked as well.
            if (!set.enumInterface(interfaceClass, index, next.element)) {
                EXPECT_EQ(system_.lastError(), os::kErrorNoMoreItems) << "after " << index << " interfaces";
                return listed;
            }
            // EXPECT is used because the fatal ASSERT macros return without a value and do not
            // compile in a function that returns one.
            EXPECT_TRUE(set.interfaceDetail(next.element, next.path, next.device)) << system_.lastError();
            listed.push_back(next);
        }
        ADD_FAILURE() << "the enumeration did not end";
        return listed;
    }

    // The same walk as interfaces(), for device elements; a list cut off at kMaxListed is reported
    // as a failure but still returned.
    std::vector<os::DeviceInfoElement> devices(os::DeviceInfoSet& set) {
        std::vector<os::DeviceInfoElement> listed;
        os::DeviceInfoElement next;
        for (std::uint32_t index = 0; index < kMaxListed; ++index) {
            if (!set.enumDevice(index, next)) {
                EXPECT_EQ(system_.lastError(), os::kErrorNoMoreItems) << "after " << index << " devices";
                return listed;
            }
            listed.push_back(next);
        }
        ADD_FAILURE() << "the enumeration did not end";
        return listed;
    }

    // Wine's stubs answer without doing anything; a test of what they stand for can only be skipped.
    static constexpr const char* kLocateStub = "Wine's CM_Locate_DevNodeW is a stub that answers CR_FAILURE";
    // Wine's ntdll exports this function and the one of Windows does not. The library is loaded in
    // every process, so its handle can be asked for without loading it.
    static bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

    os::win32::Win32System system_;
    // Refers into system_, so it has to stay declared after it: members are built in the order of
    // their declaration.
    os::PlugAndPlay& pnp_ = system_.pnp();
};

TEST_F(PnpTest, InterfaceListsOfEveryClassEndWithNoMoreItems) {
    struct Case {
        const Guid* interfaceClass;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {&kHostControllerInterface, kInterfaceFlags},
        {&kHubInterface, kInterfaceFlags},
        {&kHubInterface, kInterfaceFlags | os::kDigcfAllClasses},
        {&kHidInterface, kInterfaceFlags},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interfaceClass->text().c_str() << " flags " << c.flags);
        const auto set = pnp_.classDevices(c.interfaceClass, L"", c.flags);
        ASSERT_NE(set, nullptr) << system_.lastError();
        // On a machine without such devices the body does not run, and the test then rests on the
        // end check inside interfaces().
        for (const ListedInterface& listed : interfaces(*set, *c.interfaceClass)) {
            EXPECT_EQ(listed.element.interfaceClass, *c.interfaceClass);
            // The flags ask for present devices only, so a listed interface has to be active.
            EXPECT_EQ(listed.element.flags & kSpintActive, kSpintActive);
            // A backward search from position 0 can match only there, which makes this a test of
            // the prefix.
            EXPECT_EQ(listed.path.rfind(L"\\\\?\\", 0), 0u) << listed.path.c_str();
            EXPECT_NE(upper(listed.path).find(c.interfaceClass->text()), std::wstring::npos) << listed.path.c_str();
        }
    }
}

// An interface path is its device's instance id with "#" for "\", behind "\\?\" and before the class.
TEST_F(PnpTest, InterfaceDetailGivesTheInterfacesOwnDevice) {
    const auto set = pnp_.classDevices(&kHidInterface, L"", kInterfaceFlags);
    ASSERT_NE(set, nullptr) << system_.lastError();
    const std::vector<ListedInterface> listed = interfaces(*set, kHidInterface);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(listed.empty()) << "Wine's virtual HID devices have interfaces";
    for (const ListedInterface& hid : listed) {
        std::wstring instanceId;
        ASSERT_TRUE(set->instanceId(hid.device, instanceId)) << system_.lastError();
        std::wstring pathForm = instanceId;
        for (wchar_t& c : pathForm) c = c == L'\\' ? L'#' : c;
        // An instance id HID\A\0 must give a path that starts with \\?\HID#A#0#. The closing "#"
        // keeps instance 0 from matching the path of an instance 01.
        EXPECT_EQ(upper(hid.path).find(L"\\\\?\\" + upper(pathForm) + L"#"), 0u)
            << hid.path.c_str() << " of " << instanceId.c_str();
    }
}

TEST_F(PnpTest, EnumeratorLimitsTheSetToItsDevices) {
    // With no class given, the all-classes flag is needed; without it the call is refused, as
    // SetWithoutClassOrAllClassesIsRefused shows.
    const auto set = pnp_.classDevices(nullptr, L"HID", kEveryDeviceFlags);
    ASSERT_NE(set, nullptr) << system_.lastError();
    const std::vector<os::DeviceInfoElement> hidDevices = devices(*set);
    ASSERT_FALSE(hidDevices.empty());
    for (const os::DeviceInfoElement& device : hidDevices) {
        std::wstring instanceId;
        ASSERT_TRUE(set->instanceId(device, instanceId));
        EXPECT_EQ(upper(instanceId).rfind(L"HID\\", 0), 0u) << instanceId.c_str();
    }
    const auto all = pnp_.classDevices(nullptr, L"", kEveryDeviceFlags);
    ASSERT_NE(all, nullptr);
    // The full set must be strictly larger, or an enumerator that was ignored could go unnoticed
    // on a machine listing HID devices alone.
    EXPECT_GT(devices(*all).size(), hidDevices.size());
}

TEST_F(PnpTest, SetWithoutClassOrAllClassesIsRefused) {
    EXPECT_EQ(pnp_.classDevices(nullptr, L"", os::kDigcfPresent), nullptr);
    EXPECT_EQ(system_.lastError(), os::kErrorInvalidParameter);
}

// A set of one setup class belongs to that class; an interface set or one of all classes to none.
TEST_F(PnpTest, ListDetailGivesTheSetsClassOnThisMachine) {
    struct Case {
        const Guid* classGuid;
        std::uint32_t flags;
        Guid expected;
    };
    const Case cases[] = {
        {&kUsbSetupClass, os::kDigcfPresent, kUsbSetupClass},
        {nullptr, kEveryDeviceFlags, Guid{}},
        {&kHidInterface, kInterfaceFlags, Guid{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        const auto set = pnp_.classDevices(c.classGuid, L"", c.flags);
        ASSERT_NE(set, nullptr) << system_.lastError();
        // Both outputs start with something no case expects, so a call that succeeded without
        // writing them would fail the checks below.
        Guid classGuid = kHubInterface;
        std::wstring remoteMachine = L"previous";
        ASSERT_TRUE(set->listDetail(classGuid, remoteMachine)) << system_.lastError();
        EXPECT_EQ(classGuid, c.expected);
        EXPECT_EQ(remoteMachine, L"");
    }
}

// The size query, a buffer one byte short, and buffers that fit, on a property every device of Wine has.
TEST_F(PnpTest, RegistryPropertyReportsTheSizeItNeeds) {
    const auto set = pnp_.classDevices(nullptr, L"", kEveryDeviceFlags);
    ASSERT_NE(set, nullptr) << system_.lastError();
    const std::vector<os::DeviceInfoElement> listed = devices(*set);
    ASSERT_FALSE(listed.empty());
    for (const os::DeviceInfoElement& device : listed) {
        std::uint32_t type = 0;
        std::uint32_t required = 0;
        // One marker byte, which shows whether a refused call touched the buffer.
        os::Bytes data{0xAB};
        // Capacity 0 is the size query: it fails, but reports the bytes needed. Every later
        // capacity in the loop is derived from that number.
        ASSERT_FALSE(set->registryProperty(device, os::kSpdrpClassGuid, type, data, 0, required));
        EXPECT_EQ(system_.lastError(), os::kErrorInsufficientBuffer);
        // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and its terminator, in UTF-16.
        ASSERT_EQ(required, 39u * sizeof(wchar_t));

        std::uint32_t shortRequired = 0;
        // One byte short means 77 of the 78 bytes, the closest capacity that must still be
        // refused.
        EXPECT_FALSE(set->registryProperty(device, os::kSpdrpClassGuid, type, data, required - 1, shortRequired));
        EXPECT_EQ(system_.lastError(), os::kErrorInsufficientBuffer);
        EXPECT_EQ(shortRequired, required);
        EXPECT_EQ(data, os::Bytes{0xAB}) << "nothing is copied when the property does not fit";

        // An exact fit and a roomy buffer, 78 and 142 bytes. Both must give 78 bytes of data, so
        // the result is cut to the property's size and not to the capacity.
        for (const std::uint32_t capacity : {required, required + 64}) {
            std::uint32_t readRequired = 0;
            // Reset on each pass, so the type seen below was written by this very call.
            type = 0;
            ASSERT_TRUE(set->registryProperty(device, os::kSpdrpClassGuid, type, data, capacity, readRequired))
                << system_.lastError();
            EXPECT_EQ(type, kRegSz);
            EXPECT_EQ(readRequired, required);
            ASSERT_EQ(data.size(), required);
            EXPECT_EQ(upper(textOf(data)), device.classGuid.text() + L'\0');
        }
    }
}

TEST_F(PnpTest, MissingPropertyIsInvalidDataAndNeedsNothing) {
    const auto set = pnp_.classDevices(nullptr, L"", kEveryDeviceFlags);
    ASSERT_NE(set, nullptr);
    os::DeviceInfoElement device;
    ASSERT_TRUE(set->enumDevice(0, device));
    std::uint32_t type = 0;
    // Starts at 1, so the 0 expected after the failure must have been written by the call.
    std::uint32_t required = 1;
    os::Bytes data(4096);
    // No device of Wine has upper filters.
    EXPECT_FALSE(set->registryProperty(device, os::kSpdrpUpperFilters, type, data, 4096, required));
    EXPECT_EQ(system_.lastError(), os::kErrorInvalidData);
    EXPECT_EQ(required, 0u);

    // Hardware ids are a list of texts.
    ASSERT_TRUE(set->registryProperty(device, os::kSpdrpHardwareId, type, data, 4096, required));
    EXPECT_EQ(type, kRegMultiSz);
    // Guards the next line: with fewer than two characters the unsigned subtraction would wrap
    // around and substr would throw.
    ASSERT_GE(data.size(), 2 * sizeof(wchar_t));
    // A list of texts ends with two nulls, one closing the last text and one closing the list. For
    // "A" alone that is three characters, and the part from index 1 on must be both nulls.
    EXPECT_EQ(textOf(data).substr(data.size() / sizeof(wchar_t) - 2), std::wstring(2, L'\0'));
}

TEST_F(PnpTest, ElementTheSetNeverListedIsRefused) {
    const auto set = pnp_.classDevices(nullptr, L"", kEveryDeviceFlags);
    ASSERT_NE(set, nullptr);
    os::DeviceInfoElement device;
    ASSERT_TRUE(set->enumDevice(0, device));
    // Opened with the same arguments while the first set is still open, so the refusals below come
    // from the element belonging to another set and not from the device being absent.
    const auto other = pnp_.classDevices(nullptr, L"", kEveryDeviceFlags);
    ASSERT_NE(other, nullptr);

    std::wstring instanceId;
    std::uint32_t type = 0;
    std::uint32_t required = 1;
    os::Bytes data;
    EXPECT_FALSE(other->instanceId(device, instanceId));
    EXPECT_EQ(system_.lastError(), os::kErrorInvalidParameter);
    EXPECT_FALSE(other->registryProperty(device, os::kSpdrpDeviceDesc, type, data, 256, required));
    EXPECT_EQ(system_.lastError(), os::kErrorInvalidParameter);
    // The size is cleared even when the element itself is refused.
    EXPECT_EQ(required, 0u);
    // This and the class installer call must be refused at the element, before a property change
    // could reach a real device.
    EXPECT_FALSE(other->setPropertyChangeParams(device, os::kDicsPropChange, os::kDicsFlagGlobal, 0));
    EXPECT_EQ(system_.lastError(), os::kErrorInvalidParameter);
    EXPECT_FALSE(other->callClassInstaller(os::kDifPropertyChange, device));
    EXPECT_EQ(system_.lastError(), os::kErrorInvalidParameter);
    // The set that listed it still knows it.
    EXPECT_TRUE(set->instanceId(device, instanceId));
}

TEST_F(PnpTest, ConfigManagerLoadsWithBothFunctions) {
    const auto configManager = pnp_.loadConfigManager();
    ASSERT_NE(configManager, nullptr) << system_.lastError();
    std::uint32_t root = 0;
    // An empty instance id stands for the root of the device tree. Only the presence of an answer
    // is checked: an empty optional would mean the function gave no result code, while a stub's
    // failure code still counts as an answer.
    EXPECT_TRUE(configManager->locateDevNode(root, L"", os::kCmLocateDevnodeNormal).has_value()) << system_.lastError();
    EXPECT_TRUE(configManager->reenumerateDevNode(root, os::kCmReenumerateNormal).has_value()) << system_.lastError();
}

TEST_F(PnpTest, ConfigManagerLocatesTheRoot) {
    const auto configManager = pnp_.loadConfigManager();
    ASSERT_NE(configManager, nullptr) << system_.lastError();
    std::uint32_t root = 0;
    const auto located = configManager->locateDevNode(root, L"", os::kCmLocateDevnodeNormal);
    ASSERT_TRUE(located.has_value());
    // Both conditions are needed. The same code on real Windows is a failure, and a Wine that does
    // locate the root goes on to the check below.
    if (underWine() && *located == CR_FAILURE) GTEST_SKIP() << kLocateStub;
    EXPECT_EQ(*located, os::kCrSuccess);
}

TEST_F(PnpTest, ConfigManagerLocatesTheListedDevices) {
    const auto configManager = pnp_.loadConfigManager();
    ASSERT_NE(configManager, nullptr) << system_.lastError();
    const auto set = pnp_.classDevices(nullptr, L"", kEveryDeviceFlags);
    ASSERT_NE(set, nullptr);
    for (const os::DeviceInfoElement& device : devices(*set)) {
        std::wstring instanceId;
        ASSERT_TRUE(set->instanceId(device, instanceId));
        std::uint32_t devInst = 0;
        const auto located = configManager->locateDevNode(devInst, instanceId, os::kCmLocateDevnodeNormal);
        ASSERT_TRUE(located.has_value());
        // The skip leaves the whole test, so the check for an unknown device at the end is not
        // made either.
        if (underWine() && *located == CR_FAILURE) GTEST_SKIP() << kLocateStub;
        EXPECT_EQ(*located, os::kCrSuccess) << instanceId.c_str();
        // Both interfaces must name the device by the same node number, the one SetupAPI put into
        // the element.
        EXPECT_EQ(devInst, device.devInst) << instanceId.c_str();
    }
    std::uint32_t devInst = 0;
    // The optional is compared with a plain code, so no answer at all fails here as well.
    EXPECT_EQ(configManager->locateDevNode(devInst, L"VELMORA\\NO_SUCH_DEVICE\\0", os::kCmLocateDevnodeNormal),
              os::kCrNoSuchDevnode);
}

TEST_F(PnpTest, PropertyChangeParametersAreTakenForAListedDevice) {
    const auto set = pnp_.classDevices(nullptr, L"", kEveryDeviceFlags);
    ASSERT_NE(set, nullptr);
    os::DeviceInfoElement device;
    ASSERT_TRUE(set->enumDevice(0, device));
    // The last error is cleared because the stub returns false without setting one. A false with
    // the error still at success is then the stub, while a real refusal leaves its own code and is
    // not skipped.
    SetLastError(ERROR_SUCCESS);
    // This only stores the parameters in the set. The device would change when the class installer
    // is called, which this test does not do.
    const bool taken = set->setPropertyChangeParams(device, os::kDicsPropChange, os::kDicsFlagGlobal, 0);
    if (underWine() && !taken && system_.lastError() == ERROR_SUCCESS) {
        GTEST_SKIP() << "Wine's SetupDiSetClassInstallParamsW is a stub";
    }
    EXPECT_TRUE(taken) << system_.lastError();
}

}  // namespace
