// What one walk of $HOME finds, for bench/walk to check against the peer tools: the file count,
// the total, the list sizes, what each entry of the home folder holds (the home screen's
// figures), and every duplicate set (not only the 80 the page gets), one set a
// line, its paths sorted and separated by tabs. The sets come from the duplicate finder's own
// walk, as a fresh "dup" finds them.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "disk/walk.h"

int main() {
    auto& walk = Walk::shared();
    walk.ensure();
    std::printf("files\t%lld\n", (long long)walk.files);
    std::printf("total\t%lld\n", (long long)(walk.root ? walk.root->size : 0));
    std::printf("big\t%zu\nloose\t%zu\n", walk.big.size(), walk.loose.size());
    for (auto& [name, bytes] : walk.shares.top) std::printf("top\t%s\t%lld\n", name.c_str(), (long long)bytes);
    auto& candidates = Walk::candidates();
    candidates.ensure();
    std::printf("own\t%zu\n", candidates.loose.size());
    for (auto& set : candidates.copies(3600)) {
        std::vector<std::string> paths;
        for (auto& f : set) paths.push_back(f.path);
        std::sort(paths.begin(), paths.end());
        std::string line = "set";
        for (auto& p : paths) line += "\t" + p;
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
