#include <algorithm>

#include <gtest/gtest.h>

#include "os/win32/win32_files.h"
#include "os/win32/win32_system.h"
#include "scratch_folder.h"

namespace {

using os::Bytes;

class FilesTest : public testing::Test {
protected:
    os::win32::Win32System system_;
    os::FileSystem& files_ = system_.files();
    ScratchFolder folder_;

    std::vector<std::wstring> names(const std::wstring& pattern) {
        std::vector<std::wstring> result;
        for (const auto& entry : files_.list(pattern)) result.push_back(entry.name);
        std::sort(result.begin(), result.end());
        return result;
    }
};

TEST_F(FilesTest, WrittenBytesReadBackWhateverTheirSize) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{819}, std::size_t{(1u << 20) + 7}}) {
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
        ASSERT_TRUE(files_.writeFile(folder_ / L"data.bin", data)) << size;
        Bytes back{1, 2, 3};
        ASSERT_TRUE(files_.readFile(folder_ / L"data.bin", back)) << size;
        EXPECT_EQ(back, data) << size;
    }
}

TEST_F(FilesTest, WritingReplacesALongerFile) {
    ASSERT_TRUE(files_.writeFile(folder_ / L"f.txt", Bytes(100, 'x')));
    ASSERT_TRUE(files_.writeFile(folder_ / L"f.txt", Bytes{'a', 'b'}));
    Bytes back;
    ASSERT_TRUE(files_.readFile(folder_ / L"f.txt", back));
    EXPECT_EQ(back, (Bytes{'a', 'b'}));
}

TEST_F(FilesTest, HiddenFileIsListedAsHidden) {
    ASSERT_TRUE(files_.writeFile(folder_ / L"plain.exe", Bytes{1}));
    ASSERT_TRUE(files_.writeFile(folder_ / L"secret.exe", Bytes{1}, true));
    for (const auto& entry : files_.list(folder_ / L"*.exe")) {
        EXPECT_EQ(entry.hidden, entry.name == L"secret.exe") << std::string(entry.name.begin(), entry.name.end());
    }
    EXPECT_EQ(files_.list(folder_ / L"*.exe").size(), 2u);
}

TEST_F(FilesTest, ReadingAMissingFileFailsWithFileNotFound) {
    Bytes out;
    EXPECT_FALSE(files_.readFile(folder_ / L"missing.bin", out));
    EXPECT_EQ(system_.lastError(), os::kErrorFileNotFound);
}

TEST_F(FilesTest, ListingMatchesThePatternAndSkipsTheDotEntries) {
    ASSERT_TRUE(files_.writeFile(folder_ / L"a.bin", Bytes(5)));
    ASSERT_TRUE(files_.writeFile(folder_ / L"b.BIN", Bytes(3)));
    ASSERT_TRUE(files_.writeFile(folder_ / L"c.txt", Bytes(1)));
    ASSERT_TRUE(files_.createDirectory(folder_ / L"sub"));

    EXPECT_EQ(names(folder_ / L"*.bin"), (std::vector<std::wstring>{L"a.bin", L"b.BIN"}));
    EXPECT_EQ(names(folder_ / L"*"), (std::vector<std::wstring>{L"a.bin", L"b.BIN", L"c.txt", L"sub"}));
    for (const auto& entry : files_.list(folder_ / L"*")) {
        EXPECT_EQ(entry.directory, entry.name == L"sub");
        if (entry.name == L"a.bin") {
            EXPECT_EQ(entry.size, 5u);
        }
    }
}

TEST_F(FilesTest, ListingThatMatchesNothingIsEmptyWithAnError) {
    ASSERT_TRUE(files_.createDirectory(folder_ / L"empty"));
    struct Case {
        std::wstring pattern;
        std::uint32_t error;
    };
    for (const Case& c : {Case{folder_ / L"*.bin", os::kErrorFileNotFound},
                          Case{folder_ / L"empty\\*", os::kErrorFileNotFound},
                          Case{folder_ / L"missing\\*.bin", os::kErrorPathNotFound}}) {
        system_.setLastError(0);
        EXPECT_TRUE(files_.list(c.pattern).empty());
        EXPECT_EQ(system_.lastError(), c.error) << std::string(c.pattern.begin(), c.pattern.end());
    }
}

TEST_F(FilesTest, AccessTestReportsTheRuntimeErrno) {
    ASSERT_TRUE(files_.writeFile(folder_ / L"rw.txt", Bytes{1}));
    ASSERT_TRUE(files_.writeFile(folder_ / L"ro.txt", Bytes{1}));
    ASSERT_TRUE(files_.setReadOnly(folder_ / L"ro.txt", true));
    struct Case {
        const wchar_t* name;
        int mode;
        int result;
        int err;
    };
    for (const Case& c : {Case{L"rw.txt", os::kAccessReadWrite, 0, 0}, Case{L"ro.txt", os::kAccessRead, 0, 0},
                          Case{L"ro.txt", os::kAccessExists, 0, 0},
                          Case{L"ro.txt", os::kAccessReadWrite, -1, os::kErrnoAccess},
                          Case{L"missing.txt", os::kAccessExists, -1, os::kErrnoNoEntry}}) {
        int err = -99;
        EXPECT_EQ(files_.access(folder_ / c.name, c.mode, &err), c.result) << c.name << " " << c.mode;
        EXPECT_EQ(err, c.err) << c.name << " " << c.mode;
    }
}

TEST_F(FilesTest, ReadOnlyFileCannotBeDeletedUntilMadeWritable) {
    ASSERT_TRUE(files_.writeFile(folder_ / L"ro.txt", Bytes{1}));
    ASSERT_TRUE(files_.setReadOnly(folder_ / L"ro.txt", true));
    EXPECT_TRUE(files_.list(folder_ / L"ro.txt").at(0).readOnly);
    EXPECT_FALSE(files_.deleteFile(folder_ / L"ro.txt"));
    EXPECT_EQ(system_.lastError(), os::kErrorAccessDenied);
    ASSERT_TRUE(files_.setReadOnly(folder_ / L"ro.txt", false));
    EXPECT_TRUE(files_.deleteFile(folder_ / L"ro.txt"));
    EXPECT_FALSE(files_.setReadOnly(folder_ / L"ro.txt", true));
    EXPECT_EQ(system_.lastError(), os::kErrorFileNotFound);
}

TEST_F(FilesTest, CopyHonoursFailIfExists) {
    ASSERT_TRUE(files_.writeFile(folder_ / L"from", Bytes{1, 2}));
    ASSERT_TRUE(files_.writeFile(folder_ / L"to", Bytes{9}));
    EXPECT_FALSE(files_.copyFile(folder_ / L"from", folder_ / L"to", true));
    EXPECT_EQ(system_.lastError(), os::kErrorFileExists);
    ASSERT_TRUE(files_.copyFile(folder_ / L"from", folder_ / L"to", false));
    Bytes back;
    ASSERT_TRUE(files_.readFile(folder_ / L"to", back));
    EXPECT_EQ(back, (Bytes{1, 2}));
}

TEST_F(FilesTest, FoldersAreCreatedOnceAndRemovedWhenEmpty) {
    ASSERT_TRUE(files_.createDirectory(folder_ / L"sub"));
    EXPECT_FALSE(files_.createDirectory(folder_ / L"sub"));
    EXPECT_EQ(system_.lastError(), os::kErrorAlreadyExists);
    ASSERT_TRUE(files_.writeFile(folder_ / L"sub\\f", Bytes{1}));
    EXPECT_FALSE(files_.removeDirectory(folder_ / L"sub"));
    ASSERT_TRUE(files_.deleteFile(folder_ / L"sub\\f"));
    EXPECT_TRUE(files_.removeDirectory(folder_ / L"sub"));
}

TEST_F(FilesTest, SystemFoldersHaveTheirWindowsForm) {
    const std::wstring module = files_.modulePath();
    EXPECT_GT(module.size(), 4u);
    EXPECT_EQ(module.substr(module.size() - 4), L".exe");
    EXPECT_EQ(module[1], L':');
    const std::wstring temp = files_.tempPath();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), L'\\');
    const std::wstring system32 = files_.systemDirectory();
    ASSERT_FALSE(system32.empty());
    EXPECT_NE(system32.back(), L'\\');
}

TEST_F(FilesTest, CurrentDirectoryFollowsSetCurrentDirectory) {
    const std::wstring before = files_.currentDirectory();
    ASSERT_TRUE(files_.setCurrentDirectory(folder_.path()));
    EXPECT_EQ(_wcsicmp(files_.currentDirectory().c_str(), folder_.path().c_str()), 0);
    // Relative names now resolve in the new folder.
    ASSERT_TRUE(files_.writeFile(L"relative.txt", Bytes{4}));
    EXPECT_EQ(files_.list(folder_ / L"relative.txt").size(), 1u);
    EXPECT_FALSE(files_.setCurrentDirectory(folder_ / L"missing"));
    ASSERT_TRUE(files_.setCurrentDirectory(before));
}

}  // namespace
