/*
 * Tests reading, writing and deleting text files whose bytes are in a code page, Windows-1252
 * unless another is named, while the text in memory is UTF-8. Reading turns bytes into UTF-8 and
 * writing turns them back, and the two must undo each other even for bytes the code page leaves
 * undefined. Writes must replace the target completely or leave it as it was, with no temporary
 * file left beside it. Failures arrive as Error, whose number errorOf returns for comparison.
 */
#include "toolkit/textfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "toolkit/error.h"

namespace qel {
namespace {

class TextFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qel_textfile_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void putBytes(const std::string& p, const std::string& bytes) const {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string bytesOf(const std::string& p) const {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names come in whatever order readdir gives, so a test that expects several has to sort
    // them first.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        DIR* d = ::opendir(dir.c_str());
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        ::closedir(d);
        return out;
    }
    // Returns 0 when nothing was raised, in which case `description` keeps its earlier content. An
    // exception of another type is not caught and fails the test.
    int32_t errorOf(const std::function<void()>& f, std::string* description = nullptr) {
        try {
            f();
        } catch (const Error& e) {
            if (description) *description = e.Description();
            return e.Number();
        }
        return 0;
    }

    std::string dir;
};

// Handles one to three bytes, which reaches U+FFFF; a test that needs a higher character spells
// out its four bytes. For U+20AC the parts are 2, 0x02 and 0x2C, giving E2 82 AC.
std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// Windows-1252 at 0x80..0x9F; 0 marks the five bytes it leaves undefined, which read as the
// control character of the same number.
constexpr char32_t kHigh1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

TEST_F(TextFileTest, EveryWindows1252CharacterSurvivesARoundTrip) {
    std::string bytes, expected;
    // The range includes NUL, CR and LF, so text cut at a NUL or converted line ends would show up
    // here.
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
        char32_t c = b;
        // For 0x80 the entry at index 0 gives U+20AC. For 0x81 the entry is 0, so `c` stays
        // U+0081.
        if (b >= 0x80 && b < 0xA0 && kHigh1252[b - 0x80]) c = kHigh1252[b - 0x80];
        expected += utf8(c);
    }
    putBytes(path("all.txt"), bytes);
    std::string text = readTextFile(path("all.txt"));
    EXPECT_EQ(text, expected);
    writeTextFile(path("back.txt"), text);
    EXPECT_EQ(bytesOf(path("back.txt")), bytes);
}

TEST_F(TextFileTest, CharactersTheCodePageCannotHoldBecomeQuestionMarks) {
    // One "?" per character, whatever its length in UTF-8; a stray byte is one character too.
    std::string text = "Gr\xC3\xBC\xC3\x9F " + utf8(0x0150) + utf8(0x4E2D) + "\xF0\x9F\x98\x80" +
                       " \xFF" + utf8(0x20AC) + "\r\n";
    // The three marks in a row replace characters of two, three and four bytes, and the single one
    // replaces the stray 0xFF. U+20AC does exist in the code page, as the byte 0x80.
    EXPECT_EQ(toCodePage(text), "Gr\xFC\xDF ??? ?\x80\r\n");
    EXPECT_EQ(toCodePage(utf8(0x0081)), "\x81");  // undefined byte given back
    EXPECT_EQ(toCodePage(utf8(0x0080)), "?");     // U+0080 is no character of the code page
}

TEST_F(TextFileTest, AnotherCodePageIsUsedWhenAsked) {
    std::string text = utf8(0x0150) + utf8(0x0151) + "x";  // Hungarian double acute letters
    writeTextFile(path("hu.txt"), text, "WINDOWS-1250");
    EXPECT_EQ(bytesOf(path("hu.txt")), "\xD5\xF5x");
    EXPECT_EQ(readTextFile(path("hu.txt"), "WINDOWS-1250"), text);
    EXPECT_EQ(errorOf([&] { readTextFile(path("hu.txt"), "NO-SUCH-PAGE"); }), err::kInvalidCall);
}

TEST_F(TextFileTest, EveryByteSurvivesInCodePagesThatJoinOrLeaveHighBytesUndefined) {
    // Windows-1255 holds a letter back in case a point follows, and leaves 0xFC undefined;
    // Windows-1253 leaves 0xAA and 0xD2 undefined.
    const struct {
        const char* codePage;
        std::string bytes;
    } cases[] = {
        {"WINDOWS-1255", "\xE5"},              // a letter at the very end
        {"WINDOWS-1255", ";\xFC\xF5"},         // a letter before an undefined byte
        {"WINDOWS-1255", "\xE5\xC9\x8A\x0A"},  // a letter and its point
        {"WINDOWS-1253", "\xAA\xD2\xFF\xA0"},
    };
    for (const auto& c : cases) {
        std::string text = fromCodePage(c.bytes, c.codePage);
        EXPECT_EQ(toCodePage(text, c.codePage), c.bytes) << c.codePage;
    }
    // With no byte after it, the letter held back must still be delivered when the input ends.
    EXPECT_EQ(fromCodePage("\xE5", "WINDOWS-1255"), utf8(0x05D5));
    // An undefined byte reads as the character of the same number, which is what lets it be
    // written back unchanged.
    EXPECT_EQ(fromCodePage("\xAA", "WINDOWS-1253"), utf8(0x00AA));
}

TEST_F(TextFileTest, ReadingGivesTheWholeTextOrAClearError) {
    putBytes(path("empty.txt"), "");
    EXPECT_EQ(readTextFile(path("empty.txt")), "");
    putBytes(path("sql.txt"), "SELECT 1\r\nFROM t\n\n");
    // Mixed line ends and the blank line at the end come back untouched.
    EXPECT_EQ(readTextFile(path("sql.txt")), "SELECT 1\r\nFROM t\n\n");

    std::string desc;
    EXPECT_EQ(errorOf([&] { readTextFile(path("none.txt")); }, &desc), err::kFileNotFound);
    EXPECT_NE(desc.find(path("none.txt")), std::string::npos) << desc;
    // A missing folder has a number of its own, apart from a missing file in a folder that exists.
    // A folder given in place of a file is a third case, checked next.
    EXPECT_EQ(errorOf([&] { readTextFile(path("nodir/x.txt")); }), err::kPathNotFound);
    EXPECT_EQ(errorOf([&] { readTextFile(dir); }, &desc), err::kFileAccess);
    EXPECT_NE(desc.find(dir), std::string::npos) << desc;
}

TEST_F(TextFileTest, AFileWithTheUtf8MarkIsReadAsUtf8) {
    struct Case {
        std::string bytes, codePage, text;
    };
    // The mark outweighs the code page asked for, and it is not part of the text. ED A0 80 encodes
    // a surrogate, which UTF-8 does not allow, so its bytes are read singly as Windows-1252:
    // U+00ED, U+00A0 and U+20AC. The literal with 0xE9 is split because the "b" after it is a hex
    // digit and would be drawn into the escape.
    const Case cases[] = {
        {"\xEF\xBB\xBFSELECT '\xC3\xA9t\xC3\xA9'\r\n", "WINDOWS-1252",
         "SELECT '\xC3\xA9t\xC3\xA9'\r\n"},
        {"\xEF\xBB\xBF\xC5\x90\xE2\x82\xAC", "WINDOWS-1250", "\xC5\x90\xE2\x82\xAC"},
        {"\xEF\xBB\xBF", "WINDOWS-1252", ""},
        // A byte that is no UTF-8 after the mark reads as the code page has it.
        {"\xEF\xBB\xBF"
         "a\xE9"
         "b",
         "WINDOWS-1252",
         "a\xC3\xA9"
         "b"},
        {"\xEF\xBB\xBF\xED\xA0\x80", "WINDOWS-1252", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        // Without the mark, the code page as before.
        {"\xEF\xBB", "WINDOWS-1252", "\xC3\xAF\xC2\xBB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        putBytes(path("bom.txt"), c.bytes);
        EXPECT_EQ(readTextFile(path("bom.txt"), c.codePage), c.text);
    }
    EXPECT_TRUE(knownCodePage("WINDOWS-1250"));
    EXPECT_TRUE(knownCodePage("UTF-8"));
    EXPECT_FALSE(knownCodePage("NO-SUCH-PAGE"));
    EXPECT_FALSE(knownCodePage(""));
}

TEST_F(TextFileTest, TemporariesOfKilledWritersAreRemovedAtTheNextWrite) {
    // A process id that is gone: a child that has ended.
    pid_t child = ::fork();
    // _exit ends the child at once, without running the exit handlers or flushing the output
    // buffers it inherited from the test program.
    if (child == 0) ::_exit(0);
    // Until waitpid has collected it, the ended child still occupies its process id and could pass
    // for a live writer.
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    // The parent process serves as a writer that is alive and is not this process.
    const std::string dead = std::to_string(child), live = std::to_string(::getppid());
    const std::time_t now = std::time(nullptr);
    // Creates a leftover and sets both its times back, since the cleanup goes by age as well as by
    // writer. The assertion inside works because the lambda returns void.
    auto put = [&](const std::string& name, double ageSeconds) {
        putBytes(path(name), "partial");
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = now - static_cast<std::time_t>(ageSeconds);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
    };
    // The pattern is target name, ".tmp", process id, "-" and a number. For a writer that is gone,
    // an hour is old enough and five seconds is not; at two days the file goes even if the writer
    // lives.
    put("macro.txt.tmp" + dead + "-1", 3600);       // writer gone an hour ago: removed
    put("other.sql.tmp" + dead + "-7", 2 * 86400);  // writer gone two days ago: removed
    put("macro.txt.tmp" + live + "-2", 3600);       // a live writer's: kept
    put("macro.txt.tmp" + live + "-3", 2 * 86400);  // two days old whoever wrote it: removed
    put("macro.txt.tmp" + dead + "-4", 5);          // fresh (another machine?): kept
    put("notes.tmp" + dead + "-5x", 86400);         // not the pattern: kept
    put(".tmp" + dead + "-6", 86400);               // no target name: kept
    put("report.tmp", 86400);                       // kept
    // Writing macro.txt clears leftovers of other targets in the same folder too, such as the one
    // for other.sql.
    writeTextFile(path("macro.txt"), "done");
    auto names = entries();
    std::sort(names.begin(), names.end());
    // Of the eight files put there three are gone; the five others remain, together with the file
    // just written.
    std::vector<std::string> expected = {
        ".tmp" + dead + "-6",          "macro.txt",
        "macro.txt.tmp" + dead + "-4", "macro.txt.tmp" + live + "-2",
        "notes.tmp" + dead + "-5x",    "report.tmp"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(bytesOf(path("macro.txt")), "done");
}

TEST_F(TextFileTest, WritingReplacesTheFileAndKeepsItsPermissions) {
    // The old text is the longer one, so writing over it without cutting it off would leave its
    // tail behind.
    putBytes(path("m.txt"), "old text that is longer than the new one");
    ::chmod(path("m.txt").c_str(), 0640);
    writeTextFile(path("m.txt"), "new");
    EXPECT_EQ(bytesOf(path("m.txt")), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path("m.txt").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. A replacement file would start
    // with a mode of its own, so 0640 has to be carried over.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), std::vector<std::string>{"m.txt"});  // no temporary file left
}

TEST_F(TextFileTest, AWriteThatFailsMidwayLeavesTheOldFileIntact) {
    const std::string old = "the macro as it was\r\n";
    putBytes(path("macro.txt"), old);
    // The file size limit makes the write itself fail after the first few kilobytes, the way
    // a full disk does.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit sends SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write call returns an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string desc;
    int32_t number =
        errorOf([&] { writeTextFile(path("macro.txt"), std::string(100000, 'x')); }, &desc);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal handling apply to the whole process, so both are put back before the
    // checks, which may write output themselves.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(number, err::kFileAccess);
    EXPECT_NE(desc.find(path("macro.txt")), std::string::npos) << desc;
    EXPECT_EQ(bytesOf(path("macro.txt")), old);
    // The partly written temporary file must be removed on failure, not left for the cleanup of a
    // later write.
    EXPECT_EQ(entries(), std::vector<std::string>{"macro.txt"});
}

TEST_F(TextFileTest, WritingIntoAMissingFolderOrOverAFolderIsRefused) {
    EXPECT_EQ(errorOf([&] { writeTextFile(path("nodir/x.sql"), "x"); }), err::kPathNotFound);
    ::mkdir(path("sub").c_str(), 0755);
    EXPECT_EQ(errorOf([&] { writeTextFile(path("sub"), "x"); }), err::kFileAccess);
    // Neither refused write has left a temporary file or created the missing folder.
    EXPECT_EQ(entries(), std::vector<std::string>{"sub"});
}

TEST_F(TextFileTest, ExistenceAndDeletion) {
    putBytes(path("a.txt"), "a");
    ::mkdir(path("sub").c_str(), 0755);
    EXPECT_TRUE(fileExists(path("a.txt")));
    // A folder does not count as an existing file, and deleteFile below refuses it with an access
    // error, not as a missing file.
    EXPECT_FALSE(fileExists(path("sub")));
    EXPECT_FALSE(fileExists(path("none")));
    deleteFile(path("a.txt"));
    EXPECT_FALSE(fileExists(path("a.txt")));
    EXPECT_EQ(errorOf([&] { deleteFile(path("a.txt")); }), err::kFileNotFound);
    EXPECT_EQ(errorOf([&] { deleteFile(path("sub")); }), err::kFileAccess);
}

}  // namespace
}  // namespace qel
