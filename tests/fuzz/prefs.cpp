// The settings store: settings.json is shared with other processes and may be anything.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/paths.h"
#include "core/prefs.h"
#include "home.h"

// The home is replaced before CONFIG() is asked for, so the settings land in the throwaway folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ownHome();
    std::filesystem::create_directories(CONFIG());
    return 0;
}

// The input becomes the whole settings file, then each typed reader meets it. Their results are
// ignored: surviving the read is the test.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = open(Prefs::file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, data, size) != ssize_t(size)) abort();
    close(fd);
    Prefs::list("skip");
    Prefs::flag("ask", true);
    Prefs::integer("sched");
    Prefs::real("lastScan");
    Prefs::map("loginOff");
    return 0;
}
