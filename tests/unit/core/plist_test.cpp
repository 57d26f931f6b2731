#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "core/plist.h"
#include "fixtures/home.h"

namespace {

const std::string samples = SAMPLES_DIR "/plist/";

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

TEST(Plist, ReadsApplicationListsXmlAndBinary) {
    for (auto& e : std::filesystem::directory_iterator(samples + "apps")) {
        auto list = Plist::read(e.path());
        ASSERT_TRUE(list && list->is_object()) << e.path();
        EXPECT_TRUE(list->contains("CFBundleInfoDictionaryVersion")) << e.path();
    }
    auto binary = Plist::read(samples + "apps/garageband-10.3.2_Info.binary.plist");
    EXPECT_EQ((*binary)["CFBundleIdentifier"], "com.apple.garageband10");
    EXPECT_EQ((*binary)["CFBundleShortVersionString"], "10.3.2");
}

// The system reads these encodings too, so an application whose list is written in one of
// them must not vanish from the inventory.
TEST(Plist, ReadsXmlInEveryUnicodeEncoding) {
    const char* files[] = {
        "encodings/dd-plist_test-xml-utf-16be.plist",      // no byte-order mark
        "encodings/dd-plist_test-xml-utf-16le-bom.plist",
        "encodings/dd-plist_test-xml-utf-32le-bom.plist",
        "malformed/plaso_leading_whitespace.plist",        // a line break before the declaration
    };
    for (auto file : files) {
        auto list = Plist::read(samples + file);
        ASSERT_TRUE(list && list->is_object()) << file;
    }
    auto utf16 = *Plist::read(samples + files[0]);
    EXPECT_EQ(utf16["key&B"], "value&B ✅");
    EXPECT_EQ(utf16["array"], Value::parse(R"([true, false, 87, 3.14159])"));

    auto plain = bytesOf(samples + "apps/maccy_Info.plist");
    auto marked = Plist::parse("\xEF\xBB\xBF" + plain);
    ASSERT_TRUE(marked);
    EXPECT_EQ(*marked, *Plist::parse(plain));
}

TEST(Plist, DamagedListsGiveNoDictionary) {
    for (auto& e : std::filesystem::directory_iterator(samples + "malformed")) {
        if (e.path().filename() == "plaso_leading_whitespace.plist") continue;
        auto list = Plist::read(e.path());
        EXPECT_FALSE(list && list->is_object()) << e.path();
    }
    EXPECT_FALSE(Plist::read(samples + "no such file"));
    EXPECT_FALSE(Plist::parse(std::string("\xFF\xFE<\xD8", 4)));  // a broken UTF-16 surrogate
}

TEST(Plist, OtherRootsStayWhatTheyAre) {
    EXPECT_EQ(Plist::read(samples + "binary/biplist_bool_only_binary.plist"), Value(false));
    EXPECT_EQ(Plist::read(samples + "binary/biplist_unicode_root.plist"), Value("Mirror's Edge™ for iPad"));
    EXPECT_TRUE(Plist::read(samples + "binary/libplist_signedunsigned.bplist")->is_array());
}

namespace {

// A binary list of n arrays, each holding the next one `refs` times (the last holds nothing,
// or the first again when looped).
std::string chain(uint32_t n, int refs, bool looped = false) {
    std::string b = "bplist00";
    auto word = [&](uint32_t v) { for (int k = 3; k >= 0; k--) b += char(v >> (8 * k)); };
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < n; i++) {
        offsets.push_back(uint32_t(b.size()));
        bool last = i == n - 1;
        if (last && !looped) {
            b += char(0xA0);
            break;
        }
        b += char(0xA0 | refs);
        for (int r = 0; r < refs; r++) word(last ? 0 : i + 1);
    }
    uint32_t table = uint32_t(b.size());
    for (auto o : offsets) word(o);
    b += std::string(6, '\0') + "\x04\x04";
    b += std::string(4, '\0');
    word(n);
    b += std::string(12, '\0');
    word(table);
    return b;
}

std::string nestedXml(int n) {
    std::string open, close;
    for (int i = 0; i < n; i++) open += "<array>", close += "</array>";
    return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + open + close + "</plist>";
}

}  // namespace

// Lists built to hurt: nesting that overflowed the stack, references that expand without end,
// a loop. Each reads as damaged, at once; modest nesting still reads.
TEST(Plist, HostileListsReadAsDamaged) {
    EXPECT_TRUE(Plist::parse(nestedXml(100)));
    EXPECT_TRUE(Plist::parse(chain(100, 1)));
    // A string holding a NUL made the library assert and end the process (found by fuzzing).
    std::string nulString("bplist00\x53" "a\0b" "\x08" "\0\0\0\0\0\0\x01\x01" "\0\0\0\0\0\0\0\x01"
                          "\0\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\x0c", 8 + 4 + 1 + 32);
    auto xml = [](const std::string& inside) { return "<plist version=\"1.0\"><string>" + inside + "</string></plist>"; };
    for (auto& bytes : {nestedXml(200000), chain(200000, 1), chain(60, 2), chain(3, 1, true), chain(300, 1), nulString,
                        xml("a&#0;b"), xml("a&#x000;b"), xml(std::string("a\0b", 3))})
        EXPECT_FALSE(Plist::parse(bytes)) << bytes.size();
}

// Only regular files of a sane size are read: a FIFO in place of Info.plist once blocked the
// applications list for ever, a link to /dev/zero read without end.
TEST(Plist, ReadsOnlyRegularFiles) {
    auto folder = Fixture::scratch();
    ASSERT_EQ(mkfifo((folder + "/fifo.plist").c_str(), 0644), 0);
    Fixture::link("/dev/zero", folder + "/zero.plist");
    Fixture::file(folder + "/huge.plist", nestedXml(1));
    ASSERT_EQ(truncate((folder + "/huge.plist").c_str(), off_t(64) << 20), 0);
    for (auto name : {"fifo.plist", "zero.plist", "huge.plist"}) EXPECT_FALSE(Plist::read(folder + "/" + name)) << name;
    Fixture::file(folder + "/fine.plist", nestedXml(2));
    EXPECT_TRUE(Plist::read(folder + "/fine.plist"));
}

// Read as plain values a date is a number; the dictionary form says which keys held dates.
TEST(Plist, DictionaryTellsDatesFromNumbers) {
    auto path = std::filesystem::temp_directory_path() / ("bf-dates-" + std::to_string(getpid()) + ".plist");
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
<key>when</key><date>2025-03-03T12:00:00Z</date><key>count</key><real>1741003200</real>
<key>text</key><string>2025-03-03T12:00:00Z</string><key>inner</key><dict><key>d</key><date>2001-01-01T00:00:00Z</date></dict>
</dict></plist>)";
    auto list = Plist::dictionary(path);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->dates, std::set<std::string>{"when"});
    EXPECT_EQ(list->values["when"], 1741003200.0);
    EXPECT_EQ(list->values["count"], 1741003200.0);
    EXPECT_EQ(list->values["inner"]["d"], 978307200.0);

    std::ofstream(path) << R"(<?xml version="1.0"?><plist version="1.0"><array><date>2025-03-03T12:00:00Z</date></array></plist>)";
    EXPECT_FALSE(Plist::dictionary(path)) << "not a dictionary";
    std::ofstream(path) << R"(<?xml version="1.0"?><plist version="1.0"><dict><key>when</key><date>2025)";
    EXPECT_FALSE(Plist::dictionary(path)) << "cut short";
    std::filesystem::remove(path);
    EXPECT_FALSE(Plist::dictionary(path)) << "missing";
}
