#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/paths.h"
#include "fixtures/home.h"
#include "platform/os.h"

// Where statx does not tell, the mount table does: the last mount on the longest mount point
// that holds the path, with the table's escapes undone.
TEST(Mounts, IdentityFromTheMountTable) {
    auto table = Fixture::path("mountinfo");
    Fixture::file(table,
                  "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                  "40 27 254:0 /home/ann/Documents /home/ann/.local/share/Trash/files/old/docs rw - ext4 /dev/vda rw\n"
                  "41 27 0:50 / /media/ann/My\\040Disk rw - vfat /dev/sdb1 rw\n"
                  "42 27 0:51 / /home/ann/mnt rw - tmpfs tmpfs rw\n"
                  "43 42 0:52 / /home/ann/mnt rw - tmpfs tmpfs rw\n");
    struct Case { const char* path; uint64_t id; };
    for (auto c : {Case{"/", 27}, Case{"/home/ann", 27}, Case{"/home/ann/.local/share/Trash/files/old", 27},
                   Case{"/home/ann/.local/share/Trash/files/old/docs", 40},
                   Case{"/home/ann/.local/share/Trash/files/old/docs/letter.pdf", 40},
                   Case{"/home/ann/.local/share/Trash/files/old/docsets", 27}, Case{"/media/ann/My Disk/a", 41},
                   Case{"/media/ann/My", 27}, Case{"/home/ann/mnt/x", 43}})
        EXPECT_EQ(os::mountIdOfPath(c.path, table), c.id) << c.path;
    EXPECT_EQ(os::mountIdOfPath("/x", Fixture::path("none")), std::nullopt);
}

// On this machine the table and the kernel agree, and a folder and its entries share a mount.
TEST(Mounts, TheTableAgreesWithTheKernel) {
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto kernel = mountId(root, "proc");
    if (!kernel) GTEST_SKIP() << "the kernel gives no mount identities (before Linux 5.8)";
    EXPECT_EQ(os::mountIdOfPath("/proc"), kernel);
    EXPECT_EQ(os::mountId(proc, ""), kernel);
    EXPECT_EQ(os::mountId(proc, "self"), kernel);
    EXPECT_NE(os::mountId(root, "proc"), os::mountId(root, ""));
    close(proc);
    close(root);
}
