// The process environment of the Foundation stand-in: bundle path, locale, time zones and the
// log formatter. Settings read from the environment are tried in child processes, so this
// process's own environment never changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/standin-support.h"
#include "orvaeg/orvaeg.h"

namespace {

std::string env_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// ---- Children: this test binary started again, reporting what it sees ----

// Started with STANDIN_CHILD_REPORT set, EnvChild.Report writes "key=value" lines there.
std::map<std::string, std::string> env_run_child(const std::string &program, const char *cwd,
                                                 const std::vector<std::string> &args,
                                                 const std::vector<std::string> &env,
                                                 const std::string &report)
{
    std::vector<std::string> words;
    char *emulator = orvaeg_spawn_find_emulator();
    if (emulator != nullptr)
        words.push_back(emulator);
    orvaeg_g_free(emulator);
    words.push_back(program);
    words.push_back("--gtest_filter=EnvChild.Report");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> vars = env;
    vars.push_back(std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
    vars.push_back("STANDIN_CHILD_REPORT=" + report);
    std::vector<char *> argv, envp;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    for (std::string &v : vars)
        envp.push_back(&v[0]);
    envp.push_back(nullptr);
    unlink(report.c_str());
    pid_t pid = fork();
    if (pid == 0) {
        if (cwd != nullptr && chdir(cwd) != 0)
            _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::map<std::string, std::string> seen;
    seen["(exit)"] = std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::istringstream lines(env_read_file(report));
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            seen[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return seen;
}

TEST(EnvChild, Report)
{
    const char *report = getenv("STANDIN_CHILD_REPORT");
    if (report == nullptr)
        GTEST_SKIP() << "runs only as the child of the tests below";
    FILE *out = fopen(report, "w");
    ASSERT_NE(out, nullptr);
    fprintf(out, "bundle=%s\n", standin_bundle_path());
    StandinLocaleParts locale;
    standin_locale_parse(standin_locale_setting(), &locale);
    fprintf(out, "locale=%s\nlanguage=%s\ncountry=%s\n", locale.identifier, locale.language,
            locale.country);
    char *zone = standin_tz_local_name();
    fprintf(out, "zone=%s\n", zone);
    free(zone);
    fclose(out);
}

class EnvChildren : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tmp = getenv("TMPDIR");
        folder_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/standin-env-XXXXXX";
        ASSERT_NE(mkdtemp(&folder_[0]), nullptr);
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        ASSERT_GT(n, 0);
        exe[n] = '\0';
        program_ = exe;
        std::string real_folder = program_.substr(0, program_.rfind('/'));
        name_ = program_.substr(program_.rfind('/') + 1);
        // The bundle reached through a link to the folder that really holds the program.
        ASSERT_EQ(symlink(real_folder.c_str(), (folder_ + "/linked").c_str()), 0);
    }
    void TearDown() override
    {
        for (const char *name : {"linked", "report", "defaults.plist"})
            unlink((folder_ + "/" + name).c_str());
        rmdir(folder_.c_str());
    }
    std::map<std::string, std::string> run(const std::string &program, const char *cwd,
                                           const std::vector<std::string> &args,
                                           const std::vector<std::string> &env)
    {
        return env_run_child(program, cwd, args, env, folder_ + "/report");
    }
    std::string folder_, program_, name_;
};

TEST_F(EnvChildren, ThroughALinkedFolderWithGermanLocaleAndBerlinTime)
{
    auto seen = run(folder_ + "/linked/" + name_, nullptr, {},
                    {"STANDIN_LOCALE=de_DE", "LANG=fr_FR.UTF-8", "TZ=Europe/Berlin"});
    ASSERT_EQ(seen["(exit)"], "0");
    EXPECT_EQ(seen["bundle"], folder_ + "/linked") << "the link stays unresolved";
    EXPECT_EQ(seen["country"], "DE");
    EXPECT_EQ(seen["language"], "de");
    EXPECT_EQ(seen["locale"], "de_DE");
    EXPECT_EQ(seen["zone"], "Europe/Berlin");
}

TEST_F(EnvChildren, ThroughARelativePathWithEmptyLocale)
{
    auto seen = run("./linked/" + name_, folder_.c_str(), {},
                    {"STANDIN_LOCALE=", "LANG=de_DE.UTF-8", "TZ=:America/New_York"});
    ASSERT_EQ(seen["(exit)"], "0");
    EXPECT_EQ(seen["bundle"], folder_ + "/linked") << "made absolute, link kept";
    EXPECT_EQ(seen["country"], "");
    EXPECT_EQ(seen["language"], "");
    EXPECT_EQ(seen["zone"], "America/New_York");
}

TEST_F(EnvChildren, WithoutSettingsTheLocaleIsUSEnglishNeverLang)
{
    auto seen = run(program_, nullptr, {}, {"LANG=de_DE.UTF-8", "TZ=../../etc/passwd"});
    ASSERT_EQ(seen["(exit)"], "0");
    EXPECT_EQ(seen["locale"], "en_US");
    EXPECT_EQ(seen["country"], "US");
    EXPECT_NE(seen["zone"], "../../etc/passwd");
    EXPECT_FALSE(seen["zone"].empty());
}

// ---- Time zones ----

TEST(EnvTimeZones, NamesThatCouldLeaveTheZoneFolderAreRefused)
{
    struct Case {
        const char *name;
        bool valid;
    } cases[] = {
        {"Europe/Berlin", true},   {"America/Argentina/Buenos_Aires", true},
        {"Etc/GMT+5", true},       {"Etc/GMT-14", true},
        {"UTC", true},             {"..", false},
        {"../../etc/passwd", false}, {"Europe/../../etc/passwd", false},
        {"Europe/..", false},      {"/etc/passwd", false},
        {"", false},               {"Europe/Berlin\n", false},
        {"Europe Berlin", false},  {"Europe\\Berlin", false},
        {"Europe/Ber%lin", false}, {"a..b", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(standin_tz_name_valid(c.name) != 0, c.valid) << '"' << c.name << '"';
    EXPECT_EQ(standin_tz_name_valid(nullptr), 0);
}

TEST(EnvTimeZones, AZoneGivesItsFileAndAnythingElseNothing)
{
    size_t length = 123;
    uint8_t *berlin = standin_tz_read("Europe/Berlin", &length);
    ASSERT_NE(berlin, nullptr);
    std::string expected = env_read_file("/usr/share/zoneinfo/Europe/Berlin");
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(memcmp(berlin, expected.data(), length), 0);
    free(berlin);
    for (const char *name : {"../../etc/passwd", "No/Such_Zone", "Europe", "zone1970.tab",
                             "tzdata.zi", ""}) {
        length = 123;
        EXPECT_EQ(standin_tz_read(name, &length), nullptr) << name;
        EXPECT_EQ(length, 0u) << name;
    }
}

TEST(EnvTimeZones, KnownNamesAreTheDatabaseZones)
{
    size_t count = 0;
    char **names = standin_tz_known_names(&count);
    ASSERT_NE(names, nullptr);
    EXPECT_GT(count, 300u);
    std::vector<std::string> list(names, names + count);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    for (const char *name : {"Europe/Berlin", "America/New_York", "Asia/Tokyo"})
        EXPECT_NE(std::find(list.begin(), list.end(), name), list.end()) << name;
    for (const std::string &name : list)
        EXPECT_TRUE(standin_tz_name_valid(name.c_str())) << name;
    standin_tz_free_names(names, count);
}

// ---- Locale identifiers ----

TEST(EnvLocale, IdentifiersSplitIntoLanguageAndCountry)
{
    struct Case {
        const char *text, *identifier, *language, *country;
    } cases[] = {
        {"de_DE", "de_DE", "de", "DE"},       {"en_US.UTF-8", "en_US", "en", "US"},
        {"pt-BR", "pt_BR", "pt", "BR"},       {"fr", "fr", "fr", ""},
        {"", "", "", ""},                     {"sr_Latn_RS", "sr_RS", "sr", "RS"},
        {"ca_ES@valencia", "ca_ES", "ca", "ES"},
    };
    for (const Case &c : cases) {
        StandinLocaleParts parts;
        standin_locale_parse(c.text, &parts);
        EXPECT_STREQ(parts.identifier, c.identifier) << c.text;
        EXPECT_STREQ(parts.language, c.language) << c.text;
        EXPECT_STREQ(parts.country, c.country) << c.text;
    }
}

// ---- The log formatter ----

char *env_describe(void *object) { return strdup(static_cast<const char *>(object)); }

std::string env_format(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    size_t length = 0;
    char *text = standin_log_vformat(env_describe, &length, format, ap);
    va_end(ap);
    std::string out(text, length);
    free(text);
    return out;
}

TEST(EnvLogFormat, ConversionsAsPrintfPlusObjectsAndUTF16)
{
    static const uint16_t wide[] = {0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};
    static const uint16_t lone[] = {'a', 0xD800, 'b', 0};
    struct Case {
        std::string got;
        const char *expected;
    } cases[] = {
        {env_format("%d|%5.2f|%-4s|%x|%c|%%", -12, 3.14159, "ab", 255u, 'z'), "-12| 3.14|ab  |ff|z|%"},
        {env_format("%lld %llu %hhd %zu", -9000000000LL, 18000000000ULL, 300, (size_t)7),
         "-9000000000 18000000000 44 7"},
        {env_format("%*d|%.*s", 4, 7, 2, "xyz"), "   7|xy"},
        {env_format("obj %@ and %@", (void *)"thing", (void *)nullptr), "obj thing and (null)"},
        {env_format("[%S]", wide), "[\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80]"},
        {env_format("[%S][%s][%.3s]", (const uint16_t *)nullptr, (const char *)nullptr,
                    (const char *)nullptr), "[(null)][(null)][(nu]"},
        {env_format("%S", lone), "a\xEF\xBF\xBD" "b"},
        {env_format("%C%C", 0x41, 0x20AC), "A\xE2\x82\xAC"},
        {env_format("after %d: %@ then %s", 5, (void *)"o", "s"), "after 5: o then s"},
        {env_format("100%"), "100%"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expected);
}

}  // namespace
