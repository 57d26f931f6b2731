// The three rings: battery (or memory), disk and system, with their texts and verdicts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "core/shell.h"
#include "fixtures/home.h"
#include "fixtures/machine.h"
#include "monitor/health.h"

namespace {

// A machine with no battery controller report, and fake tools that print the given outputs.
struct Machine {
    std::string root = Fixture::machine();
    std::string tools = Fixture::scratch() + "/tools";
    Machine() {
        Fixture::folder(tools);
        Shell::redirect(tools);
    }
    // The redirect is held by Shell, not by this object, so it has to be undone here. Two machines
    // alive at once would share it, and the first to go would drop it for the other; the tests
    // keep one at a time.
    ~Machine() { Shell::redirect(""); }
    // The output sits in its own file and the script only prints it, so JSON quotes, dollar signs
    // and line breaks need no shell escaping. The script ignores its arguments. A second call with
    // the same name replaces the answer, which lets one test try several.
    void tool(const std::string& name, const std::string& output) {
        Fixture::file(tools + "/" + name + ".out", output);
        Fixture::file(tools + "/" + name, "#!/bin/sh\ncat '" + tools + "/" + name + ".out'\n");
        chmod((tools + "/" + name).c_str(), 0755);
    }
    void battery(const std::map<std::string, std::string>& files) {
        Fixture::file(root + "/sys/class/power_supply/BAT0/type", "Battery\n");
        for (auto& [name, content] : files) Fixture::file(root + "/sys/class/power_supply/BAT0/" + name, content + "\n");
    }
    // MemFree is kept at 1 kB on purpose: a reading taken from it instead of MemAvailable would
    // come out near 0 % free and miss the expected figures.
    void memory(uint64_t totalKB, uint64_t availableKB) {
        Fixture::file(root + "/proc/meminfo", "MemTotal: " + std::to_string(totalKB) + " kB\nMemFree: 1 kB\nMemAvailable: " +
                                                  std::to_string(availableKB) + " kB\n");
    }
    // Uptime is set through the boot time, counted back from now. The cast drops the fraction of a
    // second, so the boot lands no later than asked: 0.5 days is at least 12 full hours when read.
    void upFor(double days) {
        Fixture::file(root + "/proc/stat", "cpu  1 0 1 1 0 0 0 0 0 0\nbtime " + std::to_string(int64_t(time(nullptr) - days * 86400)) + "\n");
    }
    // Reads the files and tools anew on each call, so a test can change them in between. Index 0
    // is battery or memory, 1 the disk, 2 the system.
    Value rings() { return Health::rings(root); }
};

TEST(Health, BatteryWear) {
    struct Case { int capacity; int cycles; int p; const char* tag; int warn; const char* text; };
    // The pairs sit on both sides of the limits: worn is below 80 % or from 1000 cycles, and
    // either is enough. The counts 200, 1 and 3 also cover the three Russian plural forms.
    const Case cases[] = {
        {79, 200, 79, "изношена", 1, "200 циклов из 1000. Ёмкость: 79 % от новой."},
        {95, 1000, 95, "изношена", 1, "1000 циклов из 1000. Ёмкость: 95 % от новой."},
        {80, 999, 80, "в норме", 0, "999 циклов из 1000. Ёмкость: 80 % от новой."},
        {87, 1, 87, "в норме", 0, "1 цикл из 1000. Ёмкость: 87 % от новой."},
        {112, 3, 100, "в норме", 0, "3 цикла из 1000. Ёмкость: 100 % от новой."},  // raw maximum above design
    };
    for (auto& c : cases) {
        Machine m;
        // Against a design of 1000000, each percent is 10000: a capacity of 79 writes 790000.
        m.battery({{"charge_full_design", "1000000"}, {"charge_full", std::to_string(c.capacity * 10000)},
                   {"cycle_count", std::to_string(c.cycles)}});
        auto ring = m.rings()[0];
        EXPECT_EQ(ring["name"], "Батарея");
        EXPECT_EQ(ring["p"], c.p) << c.capacity;
        EXPECT_EQ(ring["text"], c.text);
        EXPECT_EQ(ring["tag"], c.tag) << c.text;
        EXPECT_EQ(ring["warn"], c.warn);
        EXPECT_EQ(ring["col"], Value::parse(R"(["#ff7a4d", "#c4366a"])"));
    }
}

TEST(Health, CapacityRoundsHalvesUp) {
    Machine m;
    // These are the energy_ names, where the wear cases use charge_. With no cycle_count file the
    // text says 0 cycles.
    m.battery({{"energy_full_design", "2000"}, {"energy_full", "1591"}});  // 79.55 %
    EXPECT_EQ(m.rings()[0]["p"], 80);
    EXPECT_EQ(m.rings()[0]["text"], "0 циклов из 1000. Ёмкость: 80 % от новой.");
}

TEST(Health, PowerReportComesFirst) {
    Machine m;
    // The controller says 50 % and the report below 87 %, so the figure shown tells which source
    // was used.
    m.battery({{"charge_full_design", "100"}, {"charge_full", "50"}});
    m.tool("system_profiler", R"({"SPPowerDataType": [
        {"_name": "spbattery_information", "sppower_battery_health_info": {
            "sppower_battery_cycle_count": 312, "sppower_battery_health": "Good",
            "sppower_battery_health_maximum_capacity": "87%"}},
        {"_name": "sppower_information", "AC Power": {}}]})");
    auto ring = m.rings()[0];
    EXPECT_EQ(ring["text"], "312 циклов из 1000. Ёмкость: 87 % от новой.");
    EXPECT_EQ(ring["tag"], "в норме");

    // Output that is not the report falls back to the controller's figures.
    m.tool("system_profiler", "Error: no such data type\n");
    EXPECT_EQ(m.rings()[0]["p"], 50);
}

TEST(Health, MemoryWithoutBattery) {
    struct Case { uint64_t total, available; int p; const char* tag; int warn; const char* text; };
    // The free share is 100 minus the used share cut to a whole number: 2464000 of 16000000 is
    // 15.4 % free, yet shows as 16. The warning starts at 85 % used. A total of zero gives 100 %
    // free and no warning.
    const Case cases[] = {
        {16000000, 2464000, 16, "в норме", 0, "Свободно 16 % из 16 ГБ."},      // 84.6 % used counts as 84
        {16000000, 2400000, 15, "мало памяти", 1, "Свободно 15 % из 16 ГБ."},  // 85.0 %
        {0, 0, 100, "в норме", 0, "Свободно 100 % из 0 ГБ."},
    };
    for (auto& c : cases) {
        Machine m;
        // kB of 1024 bytes: 16000000 kB is 16.384 GB, which shows as 16
        m.memory(c.total, c.available);
        auto ring = m.rings()[0];
        EXPECT_EQ(ring["name"], "Память");
        EXPECT_EQ(ring["p"], c.p) << c.text;
        EXPECT_EQ(ring["text"], c.text);
        EXPECT_EQ(ring["tag"], c.tag);
        EXPECT_EQ(ring["warn"], c.warn);
    }
}

TEST(Health, DiskRing) {
    struct Case { int64_t total, available; const char* status; int p; const char* tag; const char* text; };
    // Without a failing status the ring fits 40 plus twice the rounded free percent, capped at
    // 100: 9 gives 58, 40 gives 100. The warning starts below 10 % after rounding, so 9.5 %
    // passes. A failing disk shows 20 however much is free.
    const Case cases[] = {
        {100, 10, "Verified", 60, "в норме", "Самопроверка диска без ошибок. Свободно 10 %."},
        {100, 9, "Verified", 58, "мало места", "Самопроверка диска без ошибок. Свободно 9 %."},
        {100, 40, "", 100, "в норме", "Свободно 40 %."},
        {1000, 95, "Not Supported", 60, "в норме", "Свободно 10 %."},  // 9.5 rounds up
        {100, 0, "", 40, "мало места", "Свободно 0 %."},
        {0, 0, "", 40, "мало места", "Свободно 0 %."},  // unreadable volume figures
        {100, 80, "Failing", 20, "сделайте копию данных", "Диск сообщает об ошибках. Свободно 80 %."},
    };
    for (auto& c : cases) {
        auto ring = Health::disk(c.total, c.available, c.status);
        EXPECT_EQ(ring["name"], "Накопитель");
        EXPECT_EQ(ring["p"], c.p) << c.text;
        EXPECT_EQ(ring["tag"], c.tag) << c.text;
        EXPECT_EQ(ring["warn"], std::string(c.tag) == "в норме" ? 0 : 1);
        EXPECT_EQ(ring["text"], c.text);
        EXPECT_EQ(ring["col"], Value::parse(R"(["#8a5cf6", "#d6447a"])"));
    }
}

TEST(Health, DiskStatusFromTheInformationTool) {
    const std::pair<const char*, const char*> reports[] = {
        {"diskutil-info_internal-ssd_smart-verified_inqry.txt", "Самопроверка диска без ошибок. Свободно "},
        {"diskutil-info_corestorage-volume_smart-not-supported_inqry.txt", "Свободно "},
    };
    for (auto [file, start] : reports) {
        Machine m;
        std::ifstream in(std::string(FIXTURES_DIR) + "/samples/tool-outputs/" + file);
        m.tool("diskutil", std::string(std::istreambuf_iterator<char>(in), {}));
        auto text = m.rings()[1]["text"].get<std::string>();
        // The free share is not set by this test, so only the start of the text is compared; rfind
        // from position 0 matches nowhere else.
        EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    }
    Machine m;
    m.tool("diskutil", "   SMART Status:             Failing\n");
    // 20 is the failing figure, which does not depend on the free space of the volume.
    EXPECT_EQ(m.rings()[1]["p"], 20);
    m.tool("diskutil", "   SMART Status:    \n");
    EXPECT_EQ(m.rings()[1]["text"].get<std::string>().rfind("Свободно", 0), 0u) << "no status counts as sound";
}

TEST(Health, SystemUptime) {
    struct Case { double days; int p; const char* tag; const char* text; };
    // Whole days are counted, and the ring fits 100 minus 3 for each, never under 20: 13.9 days
    // gives 61, 14.1 gives 58, 30.5 stops at 20. Under a day the text turns to hours. The half
    // hours in 21.5 and 2.5 keep the seconds a test takes from reaching the next hour.
    const Case cases[] = {
        {0.01, 100, "в норме", "Без перезагрузки меньше часа."},
        {0.5, 100, "в норме", "Без перезагрузки 12 часов."},
        {21.5 / 24, 100, "в норме", "Без перезагрузки 21 час."},
        {2.5 / 24, 100, "в норме", "Без перезагрузки 2 часа."},
        {1.2, 97, "в норме", "Без перезагрузки 1 день."},
        {13.9, 61, "в норме", "Без перезагрузки 13 дней."},
        {14.1, 58, "стоит перезагрузить", "Без перезагрузки 14 дней. Перезапуск освежит память."},
        {30.5, 20, "стоит перезагрузить", "Без перезагрузки 30 дней. Перезапуск освежит память."},
    };
    for (auto& c : cases) {
        Machine m;
        m.upFor(c.days);
        auto ring = m.rings()[2];
        EXPECT_EQ(ring["name"], "Система");
        EXPECT_EQ(ring["p"], c.p) << c.text;
        EXPECT_EQ(ring["tag"], c.tag);
        // Comparing the uncut days is enough, since the limit is a whole number: 13.9 and 14.1
        // fall on the same sides as 13 and 14.
        EXPECT_EQ(ring["warn"], c.days >= 14 ? 1 : 0);
        EXPECT_EQ(ring["text"], c.text);
        EXPECT_EQ(ring["col"], Value::parse(R"(["#f2a03d", "#ff7a4d"])"));
    }
}

}  // namespace
