/*
 * Reads resources linked into the test program through the Windows adapter: raw bytes by type and
 * id, and texts by string id. Missing entries give false or an empty text.
 */
#include <gtest/gtest.h>

#include "adapter_test_ids.h"
#include "os/win32/win32_resources.h"

namespace {

using os::Bytes;

TEST(ResourcesTest, TypedResourceBytesComeOutWhole) {
    os::win32::Win32Resources resources;
    Bytes out;
    ASSERT_TRUE(resources.find(L"TESTDATA", IDR_TEST_DATA, out));
    // The zero in the middle shows that the length comes from the resource, not from a terminator.
    EXPECT_EQ(out, (Bytes{'A', 'B', 0, 'C'}));
    // Type names compare without regard to case, as FindResourceW does.
    ASSERT_TRUE(resources.find(L"testdata", IDR_TEST_DATA, out));
    EXPECT_EQ(out.size(), 4u);
}

TEST(ResourcesTest, MissingResourceIsNotFound) {
    os::win32::Win32Resources resources;
    Bytes out{1};
    EXPECT_FALSE(resources.find(L"TESTDATA", 999, out));
    EXPECT_FALSE(resources.find(L"NOSUCHTYPE", IDR_TEST_DATA, out));
}

TEST(ResourcesTest, StringTableEntryComesOutWithoutItsNeighbours) {
    os::win32::Win32Resources resources;
    EXPECT_EQ(resources.string(IDS_TEST_TEXT), L"Seventeen chars!!");
    // String tables are stored in blocks of 16, so a neighbouring id can be empty though its block
    // exists.
    EXPECT_EQ(resources.string(IDS_TEST_TEXT + 1), L"");  // same block, no entry
    EXPECT_EQ(resources.string(4000), L"");                 // no block at all
}

}  // namespace
