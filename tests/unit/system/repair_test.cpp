#include <gtest/gtest.h>

#include <stdlib.h>

#include "core/paths.h"
#include "core/shell.h"
#include "fixtures/bus.h"
#include "fixtures/home.h"
#include "fixtures/tools.h"
#include "platform/os.h"
#include "system/repair.h"

using namespace Fixture;

namespace {

using Reports = std::vector<std::pair<int, std::string>>;

Reports run(const std::vector<int64_t>& ids) {
    Reports out;
    Repair::run(ids, [&](int index, const std::string& text) { out.push_back({index, text}); });
    return out;
}

std::vector<int> offered() {
    std::vector<int> ids;
    for (auto& row : Repair::list()) ids.push_back(row[4].get<int>());
    return ids;
}

const std::vector<std::string> linuxTools = {"pkexec", "sync", "sysctl", "resolvectl", "fstrim", "journalctl", "apt-get",
                                             "fc-cache", "update-desktop-database", "update-mime-database"};

const char* const variables[] = {"PKEXEC_ANSWER", "DISKUTIL_SAYS", "DISKUTIL_EXIT", "LSREGISTER_EXIT", "ATSUTIL_EXIT",
                                 "RESOLVECTL_EXIT", "FSTRIM_SAYS", "FSTRIM_EXIT", "JOURNALCTL_SAYS", "JOURNALCTL_EXIT",
                                 "FC_CACHE_SAYS", "FC_CACHE_EXIT", "UPDATE_MIME_DATABASE_SAYS", "UPDATE_MIME_DATABASE_EXIT"};

// The fakes every task reaches, on a private bus without a disk service, so the administrator
// line goes to pkexec and nothing real is asked.
struct Fakes {
    ToolLog log;
    PrivateBus bus;
    explicit Fakes(std::vector<std::string> names = linuxTools) { Shell::redirect(tools(names)); }
    ~Fakes() {
        Shell::redirect("");
        for (auto v : variables) unsetenv(v);
    }
};

bool memoryOrNothing(const std::string& text) {
    return text == "выгружено" || (text.starts_with("+") && text.ends_with(" ГБ памяти"));
}

}  // namespace

// Tasks are offered by the tools present: Linux's where theirs are, the Mac's only where its
// own are; resolvectl counts only while systemd-resolved answers its status.
TEST(Repair, OffersOnlyTasksWhoseToolsArePresent) {
    struct Case { std::vector<std::string> tools; const char* resolver; std::vector<int> ids; };
    const Case cases[] = {
        {{}, "0", {}},
        {linuxTools, "0", {8, 9, 10, 11, 12, 13, 14}},
        {linuxTools, "1", {8, 10, 11, 12, 13, 14}},
        {{"fc-cache", "update-mime-database", "apt-get"}, "0", {13, 14}},  // no prompt, no administrator tasks
        {{"diskutil", "killall", "lsregister", "atsutil"}, "0", {4, 5, 7}},  // Finder and Dock only on a Mac
        {{"killall", "Finder"}, "0", {6}},
    };
    for (auto& c : cases) {
        Fakes fakes(c.tools);
        setenv("RESOLVECTL_EXIT", c.resolver, 1);
        EXPECT_EQ(offered(), c.ids) << c.tools.size() << " tools, resolver " << c.resolver;
    }
    Fakes fakes;
    auto rows = Repair::list();
    EXPECT_EQ(rows[0], Value::array({"Освободить память",
                                     "Записывает несохранённое на диск и освобождает кэш файлов в памяти.", 5, "", 8}));
}

TEST(Repair, ResultTextsRoundToOneDecimalWithAComma) {
    struct Case { int64_t bytes; const char* memory; const char* disk; };
    const Case cases[] = {
        {40'000'000, "выгружено", "снимков не было"},
        {50'000'000, "выгружено", "снимков не было"},  // strictly above 0.05 GB
        {60'000'000, "+0,1 ГБ памяти", "+0,1 ГБ места"},
        {1'260'000'000, "+1,3 ГБ памяти", "+1,3 ГБ места"},
        {-3'000'000'000, "выгружено", "снимков не было"},
        {12'340'000'000, "+12,3 ГБ памяти", "+12,3 ГБ места"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Repair::freed(c.bytes), c.memory) << c.bytes;
        EXPECT_EQ(Repair::gained(c.bytes), c.disk) << c.bytes;
    }
}

// One prompt for every administrator task, each reported from its own tool's status and output
// (fstrim's trimmed bytes, journalctl's freed sizes); the user task runs after them.
TEST(Repair, AdministratorTasksShareOnePromptAndEachReportsItsOwnTool) {
    Fakes fakes;
    setenv("PKEXEC_ANSWER", "run", 1);
    setenv("FSTRIM_SAYS", "/: 1.2 GiB (1288490188 bytes) trimmed on /dev/sda1\n/boot: 0 B (0 bytes) trimmed on /dev/sda2", 1);
    setenv("JOURNALCTL_SAYS", "Deleted archived journal /var/log/journal/0a/system@1.journal (8.0M).\n"
                              "Vacuuming done, freed 24.0M of archived journals from /var/log/journal/0a.\n"
                              "Vacuuming done, freed 0B of archived journals from /run/log/journal.", 1);
    auto reports = run({13, 10, 11, 8, 99, 10});
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[0], (std::pair<int, std::string>{10, "отмечено свободным 1,3 ГБ"}));
    EXPECT_EQ(reports[1], (std::pair<int, std::string>{11, "освобождено 25 МБ"}));
    EXPECT_EQ(reports[2].first, 8);
    EXPECT_TRUE(memoryOrNothing(reports[2].second)) << reports[2].second;
    EXPECT_EQ(reports[3], reports[0]);
    EXPECT_EQ(reports[4], (std::pair<int, std::string>{13, "перестроен"}));
    auto lines = fakes.log.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(lines[0].starts_with("pkexec /bin/sh -c echo '@brinefold-task 10'; ('")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("/sysctl' '-q' 'vm.drop_caches=3') 2>&1; printf '\\n@brinefold-done 8 %d\\n' $?; "
                                   "echo '@brinefold-task 10'; ('" + Shell::where("/usr/sbin/fstrim") +
                                   "' '--all' '--verbose') 2>&1; printf '\\n@brinefold-done 10 %d\\n' $?; exit 0")) << lines[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"fstrim --all --verbose", "journalctl --vacuum-size=200M", "sync ",
                                        "sysctl -q vm.drop_caches=3", "fstrim --all --verbose", "fc-cache --force"}));
}

// A tool that fails says so with its own words, and the others still report their own result;
// a refused sync stops the cache from being dropped. Only a dismissed prompt is "отменено".
TEST(Repair, FailuresSayWhyAndOnlyADismissedPromptIsCancelled) {
    {
        Fakes fakes;
        setenv("PKEXEC_ANSWER", "run", 1);
        setenv("FSTRIM_EXIT", "1", 1);
        setenv("FSTRIM_SAYS", "fstrim: /: the discard operation is not supported", 1);
        setenv("JOURNALCTL_SAYS", "Vacuuming done, freed 0B of archived journals from /var/log/journal/0a.", 1);
        setenv("FC_CACHE_EXIT", "1", 1);
        EXPECT_EQ(run({10, 11, 12, 13}), (Reports{{10, "не получилось: fstrim: /: the discard operation is not supported"},
                                                  {11, "старых записей сверх 200 МБ не было"},
                                                  {12, "скачанных пакетов не было"},
                                                  {13, "не получилось: код завершения 1"}}));
    }
    {
        Fakes fakes;
        setenv("PKEXEC_ANSWER", "cancel", 1);
        EXPECT_EQ(run({12, 13}), (Reports{{12, "отменено"}, {13, "перестроен"}}));
    }
    {
        // Refused rights (pkexec's 127) are no cancel.
        Fakes fakes;
        setenv("PKEXEC_ANSWER", "refuse", 1);
        EXPECT_EQ(run({12}), (Reports{{12, "не получилось: Права администратора не получены"}}));
    }
}

// The user's own menu entries and file types, each rebuilt only where the folder is.
TEST(Repair, MenusAreRebuiltWhereTheUserHasThem) {
    Fakes fakes;
    EXPECT_EQ(run({14}), (Reports{{14, "перестраивать нечего: своих пунктов меню и типов файлов нет"}}));
    folder(os::dataHome() + "/applications");
    folder(os::dataHome() + "/mime/packages");
    EXPECT_EQ(run({14}), (Reports{{14, "перестроено"}}));
    EXPECT_EQ(fakes.log.lines(), (std::vector<std::string>{"update-desktop-database " + os::dataHome() + "/applications",
                                                            "update-mime-database " + os::dataHome() + "/mime"}));
    setenv("UPDATE_MIME_DATABASE_EXIT", "1", 1);
    setenv("UPDATE_MIME_DATABASE_SAYS", "Directory 'packages' does not exist!", 1);
    EXPECT_EQ(run({14}), (Reports{{14, "не получилось: Directory 'packages' does not exist!"}}));
}

// The disk check asks the disk service (UDisks2) on the bus; drives without SMART data do not
// count, and without any the task is not offered.
TEST(Repair, DiskHealthComesFromTheDiskService) {
    struct Case { const char* drives; std::vector<int> ids; Reports reports; };
    const Case cases[] = {
        {R"([])", {}, {}},
        {R"([{"model": "WDC WD10", "ata": {"SmartSupported": true, "SmartEnabled": true, "SmartUpdated": 0, "SmartFailing": false}}])",
         {}, {}},
        {R"([{"model": "WDC WD10", "ata": {"SmartSupported": true, "SmartEnabled": true, "SmartUpdated": 1700000000, "SmartFailing": false}}])",
         {15}, {{15, "ошибок нет"}}},
        {R"([{"model": "WDC WD10", "ata": {"SmartSupported": true, "SmartEnabled": true, "SmartUpdated": 1700000000, "SmartFailing": false}},
             {"model": "Samsung SSD 980", "nvme": {"SmartUpdated": 1700000000, "SmartCriticalWarning": ["spare"]}}])",
         {15}, {{15, "накопитель «Samsung SSD 980» сообщает о неисправности: сохраните копию данных"}}},
        {R"([{"model": "WDC WD10", "ata": {"SmartSupported": true, "SmartEnabled": true, "SmartUpdated": 1700000000, "SmartFailing": false}},
             {"model": "Samsung SSD 980", "nvme": {"SmartUpdated": 1700000000, "SmartCriticalWarning": []}}])",
         {15}, {{15, "ошибок нет: 2 накопителя"}}},
    };
    for (auto& c : cases) {
        Fakes fakes(std::vector<std::string>{});
        ASSERT_TRUE(fakes.bus.serve("org.freedesktop.UDisks2", "udisks.py", std::string(R"({"drives": )") + c.drives + "}"));
        EXPECT_EQ(offered(), c.ids) << c.drives;
        EXPECT_EQ(run({15}), c.reports) << c.drives;
    }
    Fakes none(std::vector<std::string>{});
    EXPECT_FALSE(os::drives().has_value());
}

// On a Mac: the disk check reads the report before the status, and its user tools say when
// they failed.
TEST(Repair, MacDiskCheckReadsTheReportBeforeTheStatus) {
    struct Case { const char* says; const char* exit; const char* result; };
    const Case cases[] = {
        {"ok", "0", "ошибок нет"},
        {"ok", "1", "ошибок нет"},
        {"damaged", "0", "проверен"},
        {"damaged", "8", "есть замечания: откройте Дисковую утилиту"},
    };
    Fakes fakes(std::vector<std::string>{"diskutil", "lsregister", "atsutil"});
    for (auto& c : cases) {
        setenv("DISKUTIL_SAYS", c.says, 1);
        setenv("DISKUTIL_EXIT", c.exit, 1);
        EXPECT_EQ(run({7}), (Reports{{7, c.result}})) << c.says << " " << c.exit;
    }
    setenv("LSREGISTER_EXIT", "1", 1);
    EXPECT_EQ(run({4, 5}), (Reports{{4, "не получилось: код завершения 1"}, {5, "очищен"}}));
}
