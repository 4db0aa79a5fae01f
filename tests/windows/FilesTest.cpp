// The Windows side of the file seam: parts read byte for byte, named by their last path
// component, and sized right past 2 GiB.
#include "platform/Files.h"
#include "http/CurlHandles.h"
#include "http/FilePart.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

std::string ScratchFile(const char* name) {
    const char* temp = std::getenv("TEMP");
    return std::string(temp != nullptr ? temp : ".") + "\\" + name;
}

TEST(WindowsFiles, NameIsTheLastComponentAfterAnySeparator) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\clips\\a.jpg", "a.jpg"},         {"clips/a.jpg", "a.jpg"}, {"C:a.jpg", "a.jpg"},
        {"\\\\server\\share\\b.bin", "b.bin"}, {"a.jpg", "a.jpg"},       {"C:\\mixed/dir\\c", "c"},
    };
    for (const auto& c : cases) {
        const std::string path = c.path;
        EXPECT_EQ(path.substr(dataaccess::FileNameStart(path)), c.name) << c.path;
    }
}

TEST(WindowsFiles, BytesAreReadUnchanged) {
    const std::string path = ScratchFile("dataaccess-binary.bin");
    const std::string bytes("a\x1a"
                            "b\r\nc\nd\re\r\r\n\x1a\x00\xff",
                            16);
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);

    const int fd = dataaccess::OpenForReading(path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dataaccess::RegularFileSize(fd), static_cast<long long>(bytes.size()));
    std::string read(64, '\0');
    const long long got = dataaccess::ReadSome(fd, &read[0], read.size());
    ASSERT_GE(got, 0);
    read.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(read, bytes);
    ASSERT_TRUE(dataaccess::SeekTo(fd, 2));
    char third = 0;
    EXPECT_EQ(dataaccess::ReadSome(fd, &third, 1), 1);
    EXPECT_EQ(third, 'b');
    dataaccess::CloseFile(fd);
    std::remove(path.c_str());
}

TEST(WindowsFiles, DirectoriesAndMissingFilesAreRefused) {
    EXPECT_LT(dataaccess::OpenForReading(ScratchFile("dataaccess-no-such-file")), 0);
    EXPECT_EQ(errno, ENOENT);
    const char* temp = std::getenv("TEMP");
    ASSERT_NE(temp, nullptr);
    EXPECT_LT(dataaccess::OpenForReading(temp), 0);
}

TEST(WindowsFiles, PartOfMoreThanTwoGibibytesHasItsSize) {
    const std::string path = ScratchFile("dataaccess-sparse.bin");
    const long long size = (2LL << 30) + 7;
    int fd = -1;
    ASSERT_EQ(_sopen_s(&fd, path.c_str(), _O_CREAT | _O_TRUNC | _O_RDWR | _O_BINARY, _SH_DENYNO,
                       _S_IREAD | _S_IWRITE),
              0);
    ASSERT_EQ(_chsize_s(fd, size), 0);
    _close(fd);

    const dataaccess::EasyHandle easy(curl_easy_init());
    ASSERT_TRUE(easy);
    const dataaccess::MimeForm mime(curl_mime_init(easy.get()));
    const dataaccess::FileSource* source =
        dataaccess::SetFilePart(curl_mime_addpart(mime.get()), path);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->size, size);
    std::remove(path.c_str());
}

} // namespace
