/*
 * Runs the property list reader over sample files and a few byte strings built in place.
 * Plist::read takes a path and Plist::parse takes bytes; both give an optional Value, so the tests
 * separate "nothing could be read" from "read, but the root is no dictionary". Whole sample
 * folders are walked, so a file added to "apps" or "malformed" is tested without a change here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/plist.h"

namespace {

const std::string samples = SAMPLES_DIR "/plist/";

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, not
// an error.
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
    // Safe to dereference: the ASSERT in the loop leaves the test if one of these files gives
    // nothing.
    auto utf16 = *Plist::read(samples + files[0]);
    EXPECT_EQ(utf16["key&B"], "value&B ✅");
    EXPECT_EQ(utf16["array"], Value::parse(R"([true, false, 87, 3.14159])"));

    auto plain = bytesOf(samples + "apps/maccy_Info.plist");
    // A UTF-8 byte-order mark in front must make no difference to the parsed value.
    auto marked = Plist::parse("\xEF\xBB\xBF" + plain);
    ASSERT_TRUE(marked);
    EXPECT_EQ(*marked, *Plist::parse(plain));
}

TEST(Plist, DamagedListsGiveNoDictionary) {
    for (auto& e : std::filesystem::directory_iterator(samples + "malformed")) {
        // This one sits among the damaged files but must be readable, as the encoding test
        // requires.
        if (e.path().filename() == "plaso_leading_whitespace.plist") continue;
        auto list = Plist::read(e.path());
        // Either outcome passes: no value at all, or a root that is not a dictionary.
        EXPECT_FALSE(list && list->is_object()) << e.path();
    }
    EXPECT_FALSE(Plist::read(samples + "no such file"));
    // After the little-endian mark, the bytes 3C D8 form the unit D83C, a high surrogate with no
    // low one after it.
    EXPECT_FALSE(Plist::parse(std::string("\xFF\xFE<\xD8", 4)));  // a broken UTF-16 surrogate
}

TEST(Plist, OtherRootsStayWhatTheyAre) {
    // An empty optional never equals a Value, so a stored false is told apart from a failed read.
    EXPECT_EQ(Plist::read(samples + "binary/biplist_bool_only_binary.plist"), Value(false));
    EXPECT_EQ(Plist::read(samples + "binary/biplist_unicode_root.plist"), Value("Mirror's Edge™ for iPad"));
    EXPECT_TRUE(Plist::read(samples + "binary/libplist_signedunsigned.bplist")->is_array());
}
