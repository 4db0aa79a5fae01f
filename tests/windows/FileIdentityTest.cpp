// The Windows side of a file's identity: what tells a trust bundle's versions apart.
#include "platform/FileIdentity.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string ScratchPath(const char* name) {
    const char* temp = std::getenv("TEMP");
    return std::string(temp != nullptr ? temp : ".") + "\\" + name;
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Rewritten in place with bytes of the same length, at once: the same volume, index and size,
// and in all likelihood the same second; the 100 ns write and change times differ.
TEST(WindowsFileIdentity, ARewriteOfTheSameSizeWithinASecondIsAnotherVersion) {
    const std::string path = ScratchPath("dataaccess-identity.pem");
    Write(path, "first version\n");
    const auto first = dataaccess::VersionOfPath(path);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->regular);
    Sleep(2); // more than the 100 ns the times are kept in, whatever the clock's steps
    Write(path, "other version\n");
    const auto second = dataaccess::VersionOfPath(path);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->identity.volume, first->identity.volume);
    EXPECT_EQ(second->identity.index, first->identity.index);
    EXPECT_EQ(second->identity.size, first->identity.size);
    EXPECT_GT(second->identity.modified, first->identity.modified);
    EXPECT_NE(second->identity, first->identity);
    EXPECT_EQ(dataaccess::VersionOfPath(path)->identity, second->identity) << "unchanged";

    // The open file's identity is the path's.
    const int fd = dataaccess::OpenForReading(path);
    ASSERT_GE(fd, 0);
    const auto opened = dataaccess::VersionOfOpenFile(fd);
    dataaccess::CloseFile(fd);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->identity, second->identity);

    // Another file of the same bytes is another file.
    const std::string copy = ScratchPath("dataaccess-identity-copy.pem");
    Write(copy, "other version\n");
    EXPECT_NE(dataaccess::VersionOfPath(copy)->identity.index, second->identity.index);
    std::remove(copy.c_str());
    std::remove(path.c_str());
}

TEST(WindowsFileIdentity, AFolderIsNoRegularFileAndAMissingFileIsNoSuchFile) {
    const auto folder = dataaccess::VersionOfPath(ScratchPath(""));
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->regular);
    errno = 0;
    EXPECT_FALSE(dataaccess::VersionOfPath(ScratchPath("dataaccess-no-such-file.pem")));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
