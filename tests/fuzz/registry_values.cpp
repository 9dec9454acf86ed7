// The registry values the programs read, of any type and any bytes: a read hands over the value's non-zero
// 16-bit units in order, as many as the caller's buffer holds, and leaves the rest of that buffer alone; a
// value larger than the read buffer is a failed read that hands over nothing; the filter driver counts as
// installed exactly when its name is in the joined units of "UpperFilters", in any letter case; a value
// written is one DWORD whose low unit is the first unit given.
#include <fuzzer/FuzzedDataProvider.h>

#include <span>
#include <string>
#include <vector>

#include "common/system_helpers.h"
#include "common/wide_text.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_system.h"

namespace {

const std::wstring kKey = L"SOFTWARE\\Velmora\\Fuzz";
// What the programs read a value into.
constexpr std::size_t kReadBufferBytes = 8192;
constexpr std::size_t kLargestUnits = 64;
constexpr std::uint16_t kUntouched = 0xBEEF;

// The stored bytes as little-endian 16-bit units without the zero ones; an odd last byte is a unit alone.
std::vector<std::uint16_t> NonZeroUnits(const os::Bytes& bytes) {
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const auto unit = static_cast<std::uint16_t>(bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0));
        if (unit) units.push_back(unit);
    }
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    fuzz::LoggedPc logged;
    const auto type = input.ConsumeIntegral<std::uint32_t>();
    const std::size_t capacity = input.ConsumeIntegralInRange<std::size_t>(0, kLargestUnits);
    // Repeated, so that values past the read buffer are reached from short inputs.
    const std::size_t repeat = input.ConsumeIntegralInRange<std::size_t>(1, 4);
    const auto count = input.ConsumeIntegral<std::uint8_t>();
    std::vector<std::uint16_t> written(input.ConsumeIntegralInRange<std::size_t>(0, 4));
    for (auto& unit : written) unit = input.ConsumeIntegral<std::uint16_t>();
    const std::string nameBytes = input.ConsumeRandomLengthString(64);
    const std::wstring name(nameBytes.begin(), nameBytes.end());
    const os::Bytes part = input.ConsumeRemainingBytes<std::uint8_t>();
    os::Bytes value;
    for (std::size_t i = 0; i < repeat; ++i) value.insert(value.end(), part.begin(), part.end());

    const std::vector<std::uint16_t> expected = NonZeroUnits(value);
    const bool fits = value.size() <= kReadBufferBytes;

    logged.run([&](os::System& system, common::DebugLog& log) {
        common::SystemHelpers helpers(system, log, "Utility");
        os::Registry& registry = system.registry();
        FUZZ_CHECK(registry.createKey(kKey) == 0);
        if (registry.setValue(kKey, name, type, value) == 0) {
            std::vector<std::uint16_t> units(capacity, kUntouched);
            const bool read = helpers.bRegistryReadWrite(std::span(units), kKey, name, 0, 0);
            FUZZ_CHECK(read == fits);
            const std::size_t handed = read ? std::min(expected.size(), capacity) : 0;
            for (std::size_t i = 0; i < capacity; ++i) FUZZ_CHECK(units[i] == (i < handed ? expected[i] : kUntouched));
        }

        FUZZ_CHECK(registry.createKey(common::kUsbClassKey) == 0);
        FUZZ_CHECK(registry.setValue(common::kUsbClassKey, common::kUpperFiltersValue, type, value) == 0);
        const std::wstring joined(expected.begin(), expected.end());
        FUZZ_CHECK(helpers.bIsInstallVlmrFilterDriverFromRegistry() ==
                   (fits && common::UpperCase(joined).find(common::kFilterServiceName) != std::wstring::npos));

        if (helpers.bRegistryReadWrite(std::span(written), kKey, L"written", 1, count)) {
            const auto stored = logged.pc.registryValue(kKey, L"written");
            FUZZ_CHECK(stored && stored->type == os::kRegDword && stored->data.size() == 4);
            const std::uint16_t low = static_cast<std::uint16_t>(stored->data[0] | (stored->data[1] << 8));
            if (count == 1 && !written.empty()) FUZZ_CHECK(low == written[0]);
            if (count == 0 || written.empty()) FUZZ_CHECK(stored->data == os::Bytes(4, 0));
        }
    });
    return 0;
}
