// Value classes and property lists of the Foundation stand-in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/standin-support.h"

namespace {

// A private folder holding the fixtures that Python's plistlib writes, made once per process.
class PlistFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char *tmp = getenv("TMPDIR");
        folder_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/standin-values-XXXXXX";
        ASSERT_NE(mkdtemp(&folder_[0]), nullptr);
        std::string script = std::string(getenv("ORVA_TEST_SOURCE_DIR")) +
                             "/tests/platform/values_plists.py";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execlp("python3", "python3", script.c_str(), folder_.c_str(), (char *)nullptr);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "python3 " << script;
    }
    static void TearDownTestSuite()
    {
        for (const char *name : {"every_kind.xml", "every_kind.bin", "junk.txt", "cut.xml"})
            unlink((folder_ + "/" + name).c_str());
        rmdir(folder_.c_str());
    }
    static std::string path(const char *name) { return folder_ + "/" + name; }
    static std::string read(const char *name)
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    static void write(const char *name, const std::string &bytes)
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    static std::string folder_;
};
std::string PlistFixtures::folder_;

// Bytes placed so that the first byte past them is an inaccessible page: a parser that reads
// beyond the end faults instead of reading whatever follows.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t capacity)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        span_ = (capacity + page_ - 1) / page_ * page_ + page_;
        base_ = static_cast<char *>(mmap(nullptr, span_, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + span_ - page_, page_, PROT_NONE);
    }
    ~GuardedBytes() { munmap(base_, span_); }
    const char *place(const std::string &bytes, size_t length)
    {
        char *at = base_ + span_ - page_ - length;
        memcpy(at, bytes.data(), length);
        return at;
    }

private:
    char *base_;
    size_t page_, span_;
};

TEST_F(PlistFixtures, EveryCutOfAPropertyListGivesNothingAndStaysInside)
{
    for (const char *name : {"every_kind.xml", "every_kind.bin"}) {
        std::string whole = read(name);
        ASSERT_GT(whole.size(), 100u) << name;
        GuardedBytes guard(whole.size());
        void *full = standin_plist_parse(guard.place(whole, whole.size()), whole.size());
        ASSERT_NE(full, nullptr) << name;
        plist_free(full);
        // Every shorter prefix: also the XML text cut inside or before its closing "</plist>",
        // after the root dictionary itself has closed.
        size_t end = whole.size();
        while (end > 0 && whole[end - 1] == '\n')
            end--;
        for (size_t length = 0; length < end; length++) {
            void *cut = standin_plist_parse(guard.place(whole, length), length);
            EXPECT_EQ(cut, nullptr) << name << " cut to " << length << " of " << whole.size();
            if (cut)
                plist_free(cut);
        }
    }
}

TEST_F(PlistFixtures, FilesThatAreNoPropertyListGiveNothing)
{
    std::string xml = read("every_kind.xml");
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "hello, this is not a property list\n"},
        {"binary magic alone", "bplist00"},
        {"binary magic and garbage", std::string("bplist00") + std::string(64, '\xff')},
        {"XML cut before its closing tag", xml.substr(0, xml.rfind("</plist>"))},
        {"XML with its root element cut", xml.substr(0, xml.size() / 2) + "</plist>\n"},
    };
    for (const Case &c : cases) {
        write("junk.txt", c.bytes);
        void *root = standin_plist_read_file(path("junk.txt").c_str());
        EXPECT_EQ(root, nullptr) << c.what;
        if (root)
            plist_free(root);
    }
    EXPECT_EQ(standin_plist_read_file(path("missing.plist").c_str()), nullptr);
    EXPECT_EQ(standin_plist_read_file(folder_.c_str()), nullptr) << "a folder";
}

}  // namespace
