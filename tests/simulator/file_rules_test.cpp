// Windows' file and registry rules as the simulated PC keeps them (sim/adapter/store_file_system.h,
// sim/adapter/store_registry.h), seen by a process of the machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/adapter/registry_store.h"
#include "sim/adapter/store_registry.h"
#include "os/threads.h"
#include "tests/support/simulated_pc.h"

namespace {

using tests::ToBytes;

// GoogleTest builds a new fixture for each test, so each starts with a PC of its own and nothing
// carries over. A test prepares the machine through pc, acts as a process through withFiles, and
// can look at the result through pc once the run is over.
class FileRulesTest : public ::testing::Test {
protected:
    // Runs `use` with the file system as a process of the machine sees it.
    void withFiles(const std::function<void(os::FileSystem&, os::System&)>& use) {
        // `use` gets the system as well because the last error code is read there, not from the
        // file system.
        pc.run([&](os::System& system) { use(system.files(), system); });
    }

    tests::SimulatedPc pc;
};

// Each operation on a name that is not there: "file not found" in an existing folder, "path not found"
// when the folder is missing too.
struct MissingCase {
    const char* name;
    // True means the operation succeeded, which the test counts as a failure.
    std::function<bool(os::FileSystem&, const std::wstring&)> operation;
};

// The fixture is a plain Test without parameters, so the case comes in through WithParamInterface.
class MissingNameTest : public FileRulesTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingNameTest, FailsAsWindowsReportsIt) {
    withFiles([&](os::FileSystem& files, os::System& system) {
        for (const auto& [path, error] : {std::pair{L"C:\\Program\\missing", os::kErrorFileNotFound},
                                          std::pair{L"C:\\NoFolder\\missing", os::kErrorPathNotFound}}) {
            // Cleared before each call, or the code left by the previous path could pass for one
            // set by this call.
            system.setLastError(0);
            EXPECT_FALSE(GetParam().operation(files, path)) << GetParam().name;
            EXPECT_EQ(system.lastError(), error) << std::string(GetParam().name);
        }
    });
}

// List gives no success flag, so a non-empty result stands for success. With the * added,
// C:\Program\missing* is a pattern without a match in an existing folder, and the error code alone
// tells that from a missing folder.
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
    pc.addDirectory(L"C:\\Program\\Locked");
    pc.putFile(L"C:\\Program\\ro.bin", "x");
    withFiles([&](os::FileSystem& files, os::System&) {
        // Both get the same attribute, so the different answers below come from one of them being
        // a folder. On Windows the attribute does not stop writes inside a folder.
        ASSERT_TRUE(files.setReadOnly(L"C:\\Program\\Locked", true));
        ASSERT_TRUE(files.setReadOnly(L"C:\\Program\\ro.bin", true));
        // Starts at -1 so that the 0 checked after the first call must have been written by it.
        int err = -1;
        EXPECT_EQ(files.access(L"C:\\Program\\Locked", os::kAccessReadWrite, &err), 0);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(files.access(L"C:\\Program\\ro.bin", os::kAccessReadWrite, &err), -1);
        EXPECT_EQ(err, os::kErrnoAccess);
    });
}

TEST_F(FileRulesTest, ACopyTakesTheSourcesAttributesAndVersion) {
    std::uint16_t version[4] = {};
    withFiles([&](os::FileSystem& files, os::System& system) {
        ASSERT_TRUE(files.writeFile(L"C:\\Program\\src.sys", ToBytes("driver"), true));
        // The version, the read-only attribute and the hidden one, which the true given to
        // writeFile sets, are all on the source before the copy is made, because the copy takes
        // what is there at that moment.
        pc.setVersion(L"C:\\Program\\src.sys", {1, 0, 5, 0});
        ASSERT_TRUE(files.setReadOnly(L"C:\\Program\\src.sys", true));
        ASSERT_TRUE(files.copyFile(L"C:\\Program\\src.sys", L"C:\\Temp\\copy.sys", true));
        ASSERT_TRUE(system.fileVersion(L"C:\\Temp\\copy.sys", version));
    });
    EXPECT_EQ(pc.contents(L"C:\\Temp\\copy.sys"), ToBytes("driver"));
    EXPECT_TRUE(pc.machine.files().readOnly(L"C:\\Temp\\copy.sys"));
    EXPECT_TRUE(pc.machine.files().hidden(L"C:\\Temp\\copy.sys"));
    // Of {1, 0, 5, 0} only part 2 is 5, so parts in another order or left at zero fail.
    EXPECT_EQ(version[2], 5);
}

TEST_F(FileRulesTest, AHiddenFileIsOnlyReplacedByAHiddenOne) {
    const std::wstring path = L"C:\\Program\\state.bin";
    withFiles([&](os::FileSystem& files, os::System& system) {
        ASSERT_TRUE(files.writeFile(path, ToBytes("first"), true));
        // Without the third argument the write asks for a plain file. Windows refuses to recreate
        // a hidden file that way.
        EXPECT_FALSE(files.writeFile(path, ToBytes("plain")));
        EXPECT_EQ(system.lastError(), os::kErrorAccessDenied);
        // The refusal has to come before the file is emptied, so the old bytes are still whole.
        EXPECT_EQ(pc.contents(path), ToBytes("first"));
        ASSERT_TRUE(files.writeFile(path, ToBytes("second"), true));
        EXPECT_EQ(pc.contents(path), ToBytes("second"));
        // Asking for the attribute on a plain file adds it.
        pc.putFile(L"C:\\Program\\plain.bin", "x");
        ASSERT_TRUE(files.writeFile(L"C:\\Program\\plain.bin", ToBytes("y"), true));
    });
    EXPECT_TRUE(pc.machine.files().hidden(L"C:\\Program\\plain.bin"));
}

TEST_F(FileRulesTest, NetworkNamesReachNoDrive) {
    // If the leading backslashes were dropped and the rest put on drive C, the write would land in
    // this folder and succeed.
    pc.addDirectory(L"C:\\server\\share");
    withFiles([&](os::FileSystem& files, os::System& system) {
        EXPECT_FALSE(files.writeFile(L"\\\\server\\share\\x.txt", ToBytes("x")));
        EXPECT_EQ(system.lastError(), os::kErrorPathNotFound);
    });
    // Looks on the drive too, since an error code alone does not show that nothing was written.
    EXPECT_FALSE(pc.exists(L"C:\\server\\share\\x.txt"));
}

TEST(StoreRegistryTest, AMissingKeyIsNotFoundWhateverItsRights) {
    sim::RegistryStore store;
    sim::StoreRegistry registry(store);
    ASSERT_EQ(registry.createKey(L"SOFTWARE\\Locked"), 0);
    store.setUnwritable(L"SOFTWARE\\Locked", true);
    // This key is not created, only marked. Existence is tested before rights, so it reports "not
    // found" while the existing Locked reports "access denied".
    store.setUnwritable(L"SOFTWARE\\Gone", true);
    EXPECT_EQ(registry.setValue(L"SOFTWARE\\Locked", L"v", os::kRegDword, {0, 0, 0, 0}), long(os::kErrorAccessDenied));
    EXPECT_EQ(registry.setValue(L"SOFTWARE\\Gone", L"v", os::kRegDword, {0, 0, 0, 0}), long(os::kErrorFileNotFound));
}

// Keys are filed without regard to case or empty names; an unwritable key refuses new values (a missing
// key is "not found" first) and a key marked unwritable before it exists cannot be made.
TEST(RegistryKeysTest, KeysAreFiledAsTheSimulatedRegistryFilesThem) {
    tests::SimulatedPc pc;
    pc.run([](os::System& system) {
        os::Registry& registry = system.registry();
        // The trailing backslash here and the doubled one in the next line each make an empty
        // name. With those dropped and case ignored both lines mean one key, so setValue finds
        // what createKey made.
        ASSERT_EQ(registry.createKey(L"SOFTWARE\\Velmora\\"), 0);
        ASSERT_EQ(registry.setValue(L"software\\\\velmora", L"Count", os::kRegDword, {7, 0, 0, 0}), 0);
    });
    const auto value = pc.registryValue(L"SOFTWARE\\VELMORA", L"COUNT");
    ASSERT_TRUE(value.has_value());
    // A DWORD is kept low byte first, so these bytes are the number 7.
    EXPECT_EQ(value->data, (os::Bytes{7, 0, 0, 0}));
    // Comes after Count is set, because the mark would refuse that value. Sub is marked while it
    // does not exist.
    for (const wchar_t* key : {L"SOFTWARE\\Velmora", L"SOFTWARE\\Velmora\\Sub"}) pc.machine.registry().setUnwritable(key, true);
    pc.run([](os::System& system) {
        os::Registry& registry = system.registry();
        EXPECT_EQ(registry.setValue(L"SOFTWARE\\Velmora\\", L"Count", os::kRegDword, {8, 0, 0, 0}),
                  long(os::kErrorAccessDenied));
        EXPECT_EQ(registry.setValue(L"SOFTWARE\\Velmora\\Sub", L"v", os::kRegDword, {0, 0, 0, 0}),
                  long(os::kErrorFileNotFound));
        EXPECT_EQ(registry.createKey(L"SOFTWARE\\Velmora\\Sub"), long(os::kErrorAccessDenied));
    });
}

TEST(SimulatedPcTest, KeepsItsFilesInAHostFolderOfItsOwnThatGoesWithIt) {
    // Declared outside the block so that the path can still be checked once both PCs are
    // destroyed.
    std::filesystem::path folder;
    {
        tests::SimulatedPc first, second;
        first.putFile(L"C:\\Program\\mine.bin", "1");
        EXPECT_FALSE(second.exists(L"C:\\Program\\mine.bin"));
        folder = first.machine.files().root();
        EXPECT_NE(folder, second.machine.files().root());
        EXPECT_TRUE(std::filesystem::exists(folder));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// Threads of one process take turns with their file operations; each sees its own files whole.
TEST(SimulatedPcTest, ServesSeveralThreadsAtOnce) {
    tests::SimulatedPc pc;
    constexpr int kThreads = 4, kFilesEach = 25;
    // One counter per thread: each thread writes only its own element, so the counts need no lock.
    std::vector<int> failures(kThreads, 0);
    pc.run([&](os::System& system) {
        std::vector<std::shared_ptr<os::Thread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop changes it while threads already run. The
            // rest is captured by reference and stays valid because the run waits for the threads
            // before it returns.
            threads.push_back(system.threads().startThread(
                [&, t]() -> std::uint32_t {
                    auto& f = system.files();
                    for (int i = 0; i < kFilesEach; ++i) {
                        // Thread and file number together give 4 * 25 = 100 different names, so no
                        // thread writes another's file.
                        const std::wstring name = L"C:\\Temp\\t" + std::to_wstring(t) + L"_" + std::to_wstring(i) + L".bin";
                        os::Bytes back;
                        const bool written = f.writeFile(name, ToBytes("data"), i % 2 == 0);
                        system.threads().sleep(0);  // the others' turn between writing and reading back
                        // Evaluation stops at the first failure, so one file adds at most one to
                        // the count.
                        if (!written || !f.readFile(name, back) || back != ToBytes("data") ||
                            f.list(L"C:\\Temp\\*.bin").empty() || !f.setReadOnly(name, true)) {
                            ++failures[t];
                        }
                    }
                    return 0;
                },
                false, "files"));
        }
        for (const auto& thread : threads) thread->wait(os::kInfinite);
    });
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    std::uint32_t error = 0;
    // Files with even numbers were written hidden and all were made read-only, yet the list must
    // hold the full 100.
    EXPECT_EQ(pc.machine.files().list(L"C:\\Temp\\*.bin", error).size(), std::size_t(kThreads * kFilesEach));
}

}  // namespace
