// Which package owns a file, read from dpkg's own database: the same answer dpkg-query gives,
// kept until the database changes.
#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/shell.h"
#include "fixtures/home.h"
#include "platform/linux/dpkg.h"

namespace {

// A program's file, a file of a package installed for several architectures, a configuration
// file, a folder several packages share, and files no package lists.
const std::vector<std::string> asked = {"/usr/bin/dpkg-query", "/lib/x86_64-linux-gnu/libc.so.6",
                                        "/etc/debian_version", "/usr/share/doc", "/usr/bin", "/nonexistent/file",
                                        "/usr/bin/dpkg-query/"};

std::map<std::string, std::string> askedOfDpkgQuery(const std::vector<std::string>& paths) {
    std::map<std::string, std::string> out;
    for (auto& path : paths) {
        auto said = Shell::run("/usr/bin/dpkg-query", {"-S", "--", path}, 60).out;
        auto at = said.find(": /");
        if (at == std::string::npos || said.starts_with("diversion ")) continue;
        auto packages = said.substr(0, at);
        auto line = said.substr(at + 2, said.find('\n') - at - 2);
        // dpkg-query names every owner of a shared folder; the first by name is ours.
        std::vector<std::string> names;
        for (size_t from = 0; from <= packages.size();) {
            auto comma = std::min(packages.find(", ", from), packages.size());
            names.push_back(packages.substr(from, comma - from));
            from = comma + 2;
        }
        if (line == path) out[path] = *std::min_element(names.begin(), names.end());
    }
    return out;
}

TEST(Dpkg, OwnersAsDpkgQueryNamesThem) {
    if (!exists("/usr/bin/dpkg-query") || !exists("/var/lib/dpkg/info")) GTEST_SKIP() << "no dpkg here";
    auto ours = os::dpkg::owners(asked);
    EXPECT_EQ(ours, askedOfDpkgQuery(asked));
    EXPECT_EQ(ours.at("/usr/bin/dpkg-query"), "dpkg");
    EXPECT_EQ(os::dpkg::owners(asked), ours);
}

TEST(Dpkg, AnswersFollowTheDatabase) {
    Fixture::packages("editor: /usr/bin/editor\nlibpaint:amd64: /usr/lib/libpaint.so\nlibpaint:i386: /usr/lib/libpaint.so");
    auto first = os::dpkg::owners({"/usr/bin/editor", "/usr/lib/libpaint.so", "/usr/bin"});
    EXPECT_EQ(first, (std::map<std::string, std::string>{{"/usr/bin/editor", "editor"},
                                                         {"/usr/lib/libpaint.so", "libpaint:amd64"}}));
    // Another package took the file over, and one that owned nothing now owns a folder.
    Fixture::packages("vim: /usr/bin/editor\ncore: /usr/bin");
    EXPECT_EQ(os::dpkg::owners({"/usr/bin/editor", "/usr/lib/libpaint.so", "/usr/bin"}),
              (std::map<std::string, std::string>{{"/usr/bin/editor", "vim"}, {"/usr/bin", "core"}}));
}

}  // namespace
