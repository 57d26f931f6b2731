#include <gtest/gtest.h>

#include <stdlib.h>

#include "core/shell.h"
#include "fixtures/tools.h"
#include "system/repair.h"

using namespace Fixture;

namespace {

using Reports = std::vector<std::pair<int, std::string>>;

Reports run(const std::vector<int64_t>& ids) {
    Reports out;
    Repair::run(ids, [&](int index, const std::string& text) { out.push_back({index, text}); });
    return out;
}

// The fakes every task reaches, without the script runner, so the administrator line goes to pkexec.
struct Fakes {
    ToolLog log;
    explicit Fakes(std::vector<std::string> names = {"pkexec", "diskutil", "lsregister", "atsutil", "killall"}) {
        Shell::redirect(tools(names));
    }
    ~Fakes() {
        Shell::redirect("");
        for (auto v : {"PKEXEC_ANSWER", "DISKUTIL_SAYS", "DISKUTIL_EXIT", "LSREGISTER_EXIT", "ATSUTIL_EXIT"}) unsetenv(v);
    }
};

bool memoryOrNothing(const std::string& text) {
    return text == "выгружено" || (text.starts_with("+") && text.ends_with(" ГБ памяти"));
}

}  // namespace

TEST(Repair, ListsTheEightTasksWithNoResultYet) {
    auto rows = Repair::list();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0], Value::array({"Освободить память", "Выгружает неактивное из оперативной памяти.", 8, ""}));
    EXPECT_EQ(rows[4][0], "Меню «Открыть в»");
    EXPECT_EQ(rows[7][2], 90);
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

// 7, 0, 9, 0: one prompt whose line has the purge command twice, task 0 reported twice, then
// the disk check last; 9 is not a task.
TEST(Repair, AdministratorTasksRunFirstAsOneLineThenUserTasks) {
    Fakes fakes;
    setenv("DISKUTIL_SAYS", "ok", 1);
    auto reports = run({7, 0, 9, 0});
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].first, 0);
    EXPECT_EQ(reports[1].first, 0);
    EXPECT_TRUE(memoryOrNothing(reports[0].second)) << reports[0].second;
    EXPECT_EQ(reports[2], (std::pair<int, std::string>{7, "ошибок нет"}));
    EXPECT_EQ(fakes.log.lines(), (std::vector<std::string>{
        "pkexec /bin/sh -c /usr/sbin/purge; /usr/sbin/purge; exit 0", "diskutil verifyVolume /"}));
}

TEST(Repair, AdministratorLineKeepsTheChosenOrder) {
    Fakes fakes;
    auto reports = run({2, 3, 1});
    EXPECT_EQ(fakes.log.lines(), (std::vector<std::string>{
        "pkexec /bin/sh -c /usr/bin/dscacheutil -flushcache; /usr/bin/killall -HUP mDNSResponder; "
        "/usr/bin/mdutil -E /; /usr/bin/tmutil deletelocalsnapshots /; exit 0"}));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], (std::pair<int, std::string>{2, "сброшен"}));
    EXPECT_EQ(reports[1], (std::pair<int, std::string>{3, "перестраивается"}));
    EXPECT_EQ(reports[2].first, 1);
}

TEST(Repair, UserTasksAloneAskForNoPassword) {
    Fakes fakes;
    auto reports = run({6, 5, 4});
    EXPECT_EQ(reports, (Reports{{6, "перезапущены"}, {5, "очищен"}, {4, "перестроено"}}));
    EXPECT_EQ(fakes.log.lines(), (std::vector<std::string>{
        "killall Finder", "killall Dock", "atsutil databases -removeUser",
        "lsregister -r -domain local -domain system -domain user"}));
}

TEST(Repair, CancelledPromptMarksAdministratorTasksAndUserTasksStillRun) {
    Fakes fakes;
    setenv("PKEXEC_ANSWER", "cancel", 1);
    EXPECT_EQ(run({1, 4}), (Reports{{1, "отменено"}, {4, "перестроено"}}));
}

// Without pkexec or the script runner nobody can grant the rights: the same as a cancel.
TEST(Repair, MissingToolsGiveTheirFailureTexts) {
    Fakes fakes(std::vector<std::string>{});
    EXPECT_EQ(run({3, 4, 5, 6, 7}), (Reports{{3, "отменено"}, {4, "не получилось"}, {5, "не получилось"},
                                             {6, "перезапущены"}, {7, "есть замечания: открой Дисковую утилиту"}}));
}

TEST(Repair, DiskCheckReadsTheReportBeforeTheStatus) {
    struct Case { const char* says; const char* exit; const char* result; };
    const Case cases[] = {
        {"ok", "0", "ошибок нет"},
        {"ok", "1", "ошибок нет"},
        {"damaged", "0", "проверен"},
        {"damaged", "8", "есть замечания: открой Дисковую утилиту"},
    };
    Fakes fakes;
    for (auto& c : cases) {
        setenv("DISKUTIL_SAYS", c.says, 1);
        setenv("DISKUTIL_EXIT", c.exit, 1);
        EXPECT_EQ(run({7}), (Reports{{7, c.result}})) << c.says << " " << c.exit;
    }
}

TEST(Repair, FailingUserToolsSayNotDone) {
    Fakes fakes;
    setenv("LSREGISTER_EXIT", "1", 1);
    setenv("ATSUTIL_EXIT", "2", 1);
    EXPECT_EQ(run({4, 5}), (Reports{{4, "не получилось"}, {5, "не получилось"}}));
}
