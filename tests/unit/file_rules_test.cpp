// Windows' file and registry rules as the simulated PC keeps them (sim/store_file_system.h,
// sim/store_registry.h), seen through the unit tests' fakes, which use the same code.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/registry_store.h"
#include "sim/store_registry.h"
#include "tests/support/fake_system.h"

namespace {

using fakes::ToBytes;

class FileRulesTest : public ::testing::Test {
protected:
    fakes::FakeSystem system;
    // Shorthand for the file system inside system; its failures are read back through
    // system.lastError().
    fakes::FakeFileSystem& files = system.fileSystem;
};

// Each operation on a name that is not there: "file not found" in an existing folder, "path not found"
// when the folder is missing too.
struct MissingCase {
    const char* name;
    // Returns true when the operation succeeded, so the test can expect false from all of them.
    std::function<bool(os::FileSystem&, const std::wstring&)> operation;
};

class MissingNameTest : public FileRulesTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingNameTest, FailsAsWindowsReportsIt) {
    // Relies on the fake providing C:\Program from the start, while C:\NoFolder is never created.
    // The two names therefore differ just in whether their folder exists.
    for (const auto& [path, error] : {std::pair{L"C:\\Program\\missing", os::kErrorFileNotFound},
                                      std::pair{L"C:\\NoFolder\\missing", os::kErrorPathNotFound}}) {
        // Clears the error left by the previous round, so an operation that fails without setting
        // an error cannot pass on a stale value.
        system.setLastError(0);
        EXPECT_FALSE(GetParam().operation(files, path)) << GetParam().name;
        EXPECT_EQ(system.lastError(), error) << std::string(GetParam().name);
    }
}

// CopyFrom targets C:\Temp, so the error stems from the missing source and not from the
// destination. List has no success flag of its own: an empty result counts as failure, and the
// added * turns the path into a search pattern. The case names become part of the test names, so
// they must be unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Operations, MissingNameTest,
    ::testing::Values(
        MissingCase{"Read", [](os::FileSystem& f, const std::wstring& p) { os::Bytes b; return f.readFile(p, b); }},
        MissingCase{"Delete", [](os::FileSystem& f, const std::wstring& p) { return f.deleteFile(p); }},
        MissingCase{"RemoveFolder", [](os::FileSystem& f, const std::wstring& p) { return f.removeDirectory(p); }},
        MissingCase{"MakeCurrent", [](os::FileSystem& f, const std::wstring& p) { return f.setCurrentDirectory(p); }},
        MissingCase{"SetReadOnly", [](os::FileSystem& f, const std::wstring& p) { return f.setReadOnly(p, true); }},
        MissingCase{"CopyFrom",
                    [](os::FileSystem& f, const std::wstring& p) { return f.copyFile(p, L"C:\\Temp\\c", false); }},
        MissingCase{"List", [](os::FileSystem& f, const std::wstring& p) { return !f.list(p + L"*").empty(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileRulesTest, AReadOnlyFolderPassesTheWriteAccessTestAReadOnlyFileDoesNot) {
    files.addDirectory(L"C:\\Program\\Locked");
    files.putFile(L"C:\\Program\\ro.bin", "x");
    ASSERT_TRUE(files.setReadOnly(L"C:\\Program\\Locked", true));
    ASSERT_TRUE(files.setReadOnly(L"C:\\Program\\ro.bin", true));
    // Starts at a value no check below expects, so the 0 after the first call shows that access()
    // writes err on success too.
    int err = -1;
    EXPECT_EQ(files.access(L"C:\\Program\\Locked", os::kAccessReadWrite, &err), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(files.access(L"C:\\Program\\ro.bin", os::kAccessReadWrite, &err), -1);
    EXPECT_EQ(err, os::kErrnoAccess);
}

TEST_F(FileRulesTest, ACopyTakesTheSourcesAttributesAndVersion) {
    // The third argument asks for a hidden file. Read-only is set further down, after the contents
    // and version are in place, so the copy has both attributes and a version to take over.
    ASSERT_TRUE(files.writeFile(L"C:\\Program\\src.sys", ToBytes("driver"), true));
    system.setFileVersion(L"C:\\Program\\src.sys", {1, 0, 5, 0});
    ASSERT_TRUE(files.setReadOnly(L"C:\\Program\\src.sys", true));
    ASSERT_TRUE(files.copyFile(L"C:\\Program\\src.sys", L"C:\\Temp\\copy.sys", true));
    EXPECT_EQ(files.contents(L"C:\\Temp\\copy.sys"), ToBytes("driver"));
    EXPECT_TRUE(files.readOnly(L"C:\\Temp\\copy.sys"));
    EXPECT_TRUE(files.hidden(L"C:\\Temp\\copy.sys"));
    std::uint16_t version[4] = {};
    ASSERT_TRUE(system.fileVersion(L"C:\\Temp\\copy.sys", version));
    // The array started as zeros, so the 5 in the third part can only have come from the copy's
    // version.
    EXPECT_EQ(version[2], 5);
}

TEST_F(FileRulesTest, AHiddenFileIsOnlyReplacedByAHiddenOne) {
    const std::wstring path = L"C:\\Program\\state.bin";
    ASSERT_TRUE(files.writeFile(path, ToBytes("first"), true));
    // Without the hidden argument the write is refused, and the old contents must survive: a
    // refused write may not truncate the file first.
    EXPECT_FALSE(files.writeFile(path, ToBytes("plain")));
    EXPECT_EQ(system.lastError(), os::kErrorAccessDenied);
    EXPECT_EQ(files.contents(path), ToBytes("first"));
    ASSERT_TRUE(files.writeFile(path, ToBytes("second"), true));
    EXPECT_EQ(files.contents(path), ToBytes("second"));
    // Asking for the attribute on a plain file adds it.
    files.putFile(L"C:\\Program\\plain.bin", "x");
    ASSERT_TRUE(files.writeFile(L"C:\\Program\\plain.bin", ToBytes("y"), true));
    EXPECT_TRUE(files.hidden(L"C:\\Program\\plain.bin"));
}

TEST_F(FileRulesTest, NetworkNamesReachNoDrive) {
    // Creates the folder that the network name would hit if its leading backslashes were dropped.
    // The write must fail even so, and the last check proves that nothing landed on the drive.
    files.addDirectory(L"C:\\server\\share");
    EXPECT_FALSE(files.writeFile(L"\\\\server\\share\\x.txt", ToBytes("x")));
    EXPECT_EQ(system.lastError(), os::kErrorPathNotFound);
    EXPECT_FALSE(files.exists(L"C:\\server\\share\\x.txt"));
}

TEST(StoreRegistryTest, AMissingKeyIsNotFoundWhateverItsRights) {
    sim::RegistryStore store;
    sim::StoreRegistry registry(store);
    ASSERT_EQ(registry.createKey(L"SOFTWARE\\Locked"), 0);
    store.setUnwritable(L"SOFTWARE\\Locked", true);
    // Marks a key that was never created. Its write must still report "not found", which shows
    // that existence is checked before rights.
    store.setUnwritable(L"SOFTWARE\\Gone", true);
    // Registry calls hand their error code back as the return value, so nothing is read from a
    // last-error value here.
    EXPECT_EQ(registry.setValue(L"SOFTWARE\\Locked", L"v", os::kRegDword, {0, 0, 0, 0}), long(os::kErrorAccessDenied));
    EXPECT_EQ(registry.setValue(L"SOFTWARE\\Gone", L"v", os::kRegDword, {0, 0, 0, 0}), long(os::kErrorFileNotFound));
}

TEST(FakeRegistryTest, KeysAreFiledAsTheSimulatedRegistryFilesThem) {
    fakes::FakeRegistry registry;
    ASSERT_EQ(registry.createKey(L"SOFTWARE\\Velmora\\"), 0);
    // Differs from the created key in case, in the doubled separator and in the missing trailing
    // backslash, yet must reach the same key. The lookup below varies the case of the value name
    // as well.
    ASSERT_EQ(registry.setValue(L"software\\\\velmora", L"Count", os::kRegDword, {7, 0, 0, 0}), 0);
    const auto value = registry.value(L"SOFTWARE\\VELMORA", L"COUNT");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->data, (os::Bytes{7, 0, 0, 0}));
    registry.denyWrites(L"SOFTWARE\\Velmora");
    EXPECT_EQ(registry.setValue(L"SOFTWARE\\Velmora\\", L"Count", os::kRegDword, {8, 0, 0, 0}),
              long(os::kErrorAccessDenied));
    // The denied parent does not hide that Sub is missing: writing a value there is "not found",
    // whereas creating Sub under the denied key is "access denied".
    EXPECT_EQ(registry.setValue(L"SOFTWARE\\Velmora\\Sub", L"v", os::kRegDword, {0, 0, 0, 0}),
              long(os::kErrorFileNotFound));
    EXPECT_EQ(registry.createKey(L"SOFTWARE\\Velmora\\Sub"), long(os::kErrorAccessDenied));
}

TEST(FakeFileSystemTest, KeepsItsFilesInAHostFolderOfItsOwnThatGoesWithIt) {
    // Declared outside the inner scope so the path outlives both systems and can be checked after
    // they are destroyed.
    std::filesystem::path folder;
    {
        // Both systems are alive together, so a shared host folder would show up as a visible file
        // or as equal paths.
        fakes::FakeSystem first, second;
        first.fileSystem.putFile(L"C:\\Program\\mine.bin", "1");
        EXPECT_FALSE(second.fileSystem.exists(L"C:\\Program\\mine.bin"));
        folder = first.fileSystem.hostFolder();
        EXPECT_NE(folder, second.fileSystem.hostFolder());
        EXPECT_TRUE(std::filesystem::exists(folder));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(FakeFileSystemTest, ServesSeveralThreadsAtOnce) {
    fakes::FakeSystem system;
    constexpr int kThreads = 4, kFilesEach = 25;
    std::vector<std::thread> threads;
    // One slot per thread, so the counters need no lock; they are read after the joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto& f = system.fileSystem;
            for (int i = 0; i < kFilesEach; ++i) {
                const std::wstring name = L"C:\\Temp\\t" + std::to_wstring(t) + L"_" + std::to_wstring(i) + L".bin";
                os::Bytes back;
                // The chain stops at the first step that fails, so a file adds at most one
                // failure. Even i writes a hidden file, odd i a plain one. Read-only comes last,
                // once the file has been written and read back.
                if (!f.writeFile(name, ToBytes("data"), i % 2 == 0) || !f.readFile(name, back) ||
                    back != ToBytes("data") || f.list(L"C:\\Temp\\*.bin").empty() ||
                    !f.setReadOnly(name, true)) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    // 4 threads with 25 files make 100 distinct names, and the hidden half must be listed too.
    EXPECT_EQ(system.fileSystem.list(L"C:\\Temp\\*.bin").size(), std::size_t(kThreads * kFilesEach));
}

}  // namespace
