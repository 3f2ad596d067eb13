// The usage log: date headers, entries with and without a kind, dropping the
// oldest part of a full log, reading the file back, the file on disk, and the
// log read back as a summary and as an open-board log.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/text_ids.h"
#include "core/texts.h"
#include "datalog/datalog.h"
#include "support/scratch_device.h"

namespace lt::test {
namespace {

namespace fs = std::filesystem;

// Builds a local time for the fake clock. tm_mon is 0-based and the year counts from 1900, and
// tm_isdst -1 lets mktime decide on daylight saving, so 09:30:00 comes back as 09:30:00 in the
// log.
std::chrono::system_clock::time_point at(int year, int mon, int day, int h, int m, int s) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Each test gets a scratch device whose log reads its time from now, so a test moves the clock by
// assigning now. DataLogging is set to 1 so entries are written, and English makes the header and
// texts predictable.
struct LogFixture : ::testing::Test {
    ScratchDevice sd{"lt-datalog"};
    Device& dev = *sd.dev;
    DataLog& log = *dev.log;
    std::chrono::system_clock::time_point now = at(2011, 12, 12, 9, 30, 0);

    LogFixture() {
        dev.texts->set_language(LANG_ENGLISH);
        log.clock = [this] { return now; };
        dev.globals.DataLogging.Set(1);
    }
    // Splits the in-memory body on LF and fails the test for any line that does not end in CR,
    // empty ones included, before stripping the CR.
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        std::istringstream in(log.body());
        for (std::string l; std::getline(in, l);) {
            EXPECT_FALSE(l.empty() || l.back() != '\r') << "line without CR LF: " << l;
            if (!l.empty() && l.back() == '\r') l.pop_back();
            v.push_back(l);
        }
        return v;
    }
    // Reads DATA.LOG in binary so the CR LF pairs reach the comparison unchanged; a missing file
    // gives an empty string.
    std::string file() const {
        std::ifstream in(sd.home / "VOC" / "DATA.LOG", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// Only the first entry of a day and the first entry after midnight get a header: 23:59:59 stays
// under 11-12-12, and 00:00:01 opens 11-12-13.
TEST_F(LogFixture, DateHeaderOncePerDayAndAtMidnight) {
    log.log_entry("hello", "SEM");
    now = at(2011, 12, 12, 23, 59, 59);
    log.log_entry("good night", "ACT");
    now = at(2011, 12, 13, 0, 0, 1);
    log.log_entry("good morning", "PAG");
    EXPECT_EQ(lines(), (std::vector<std::string>{"*[YY-MM-DD=11-12-12]*", "09:30:00 SEM \"hello\"",
                                                 "23:59:59 ACT \"good night\"", "*[YY-MM-DD=11-12-13]*",
                                                 "00:00:01 PAG \"good morning\""}));
    // The header is 23 bytes with its CR LF.
    EXPECT_EQ(log.body().find("\r\n"), 21u);
}

// set_enabled writes RECORD ON and RECORD OFF lines even with DataLogging at 0, and entries
// between them are logged; after RECORD OFF nothing is.
TEST_F(LogFixture, RecordOnAndOffHaveNoKindAndNoQuotes) {
    dev.globals.DataLogging.Set(0);
    log.set_enabled(true);
    log.log_output("I want", "SEM", false);
    log.log_output("", "PAG", true);  // a recording without text
    log.log_output("", "PAG", false); // only functions: nothing
    log.set_enabled(false);
    log.log_output("not logged", "SEM", false);
    EXPECT_EQ(lines(), (std::vector<std::string>{"*[YY-MM-DD=11-12-12]*", "09:30:00 RECORD ON", "09:30:00 SEM \"I want\"",
                                                 "09:30:00 PAG \"DIGITIZED message with no Text to Display\"",
                                                 "09:30:00 RECORD OFF"}));
}

// date_text keeps the year modulo 100, so 2105 prints as 05, as 2005 would.
TEST_F(LogFixture, YearsOfBothCenturiesAreTwoDigits) {
    const struct {
        int year;
        const char* date;
    } cases[] = {{1999, "99-03-04"}, {2000, "00-03-04"}, {2011, "11-03-04"}, {2105, "05-03-04"}};
    for (const auto& c : cases) {
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = 2;
        t.tm_mday = 4;
        EXPECT_EQ(DataLog::date_text(t), c.date) << c.year;
    }
    now = at(1999, 12, 31, 23, 0, 0);
    log.log_entry("party", "SEM");
    EXPECT_EQ(lines().front(), "*[YY-MM-DD=99-12-31]*");
}

TEST_F(LogFixture, FullLogDropsOldestWholeLinesAndKeepsTheDateOnTop) {
    // Day one, then day two from entry 100 on (within the first 10,000
    // bytes): the drop passes the second
    // header, which must head the log afterwards.
    const std::string text(60, 'x');
    int i = 0;
    // This leaves about 150 bytes of room, so the 217-byte entry below cannot fit and forces the
    // drop.
    while (log.body().size() < LOG_SIZE - 150) {  // entries of about 80 bytes: no drop yet
        if (i == 100) now = at(2011, 12, 13, 8, 0, 0);
        log.log_entry(text + std::to_string(i++), "SEM");
    }
    const size_t before = log.body().size();
    const std::string first_kept_before = lines()[1];
    const std::string newest = "the newest " + std::string(200, 'n');
    log.log_entry(newest, "SEM");
    const size_t after = log.body().size();
    // The 17 is 8 for the time, a space, 3 for SEM, a space, 2 quotes and 2 for CR LF.
    const size_t dropped = before + newest.size() + 17 - after;  // 17: time, kind, quotes, CR LF
    EXPECT_GE(dropped, LOG_DROP - 100);  // about 10,000 bytes went, in whole lines
    EXPECT_LE(dropped, LOG_DROP + 100);
    const auto l = lines();
    EXPECT_EQ(l.front(), "*[YY-MM-DD=11-12-13]*");
    EXPECT_EQ(l.back(), "08:00:00 SEM \"" + newest + "\"");
    // Every line after the header is a day-two entry, so the drop reached past all the day-one
    // lines, and the day-two header was put back on top.
    for (size_t k = 1; k < l.size(); ++k) EXPECT_EQ(l[k].rfind("08:00:00 SEM \"", 0), 0u) << l[k];
    EXPECT_NE(l[1], first_kept_before);
    EXPECT_LT(log.body().size(), LOG_SIZE);
    // Only one header: the day did not change again.
    EXPECT_EQ(std::count(l.begin(), l.end(), "*[YY-MM-DD=11-12-13]*"), 1);
}

TEST_F(LogFixture, FlushWritesHeaderAndBodyAndReadsBack) {
    EXPECT_TRUE(log.log_flush());
    EXPECT_FALSE(fs::exists(sd.home / "VOC" / "DATA.LOG"));  // nothing changed, nothing written
    log.log_entry("hello", "SEM");
    EXPECT_TRUE(log.log_flush());
    const std::string f = file();
    EXPECT_EQ(f.rfind("        ### CAUTION ###\r\nThe following data represents personal communication.\r\n"
                      "Please respect privacy accordingly.\r\n\r\nLanguage Activity Monitor Lumentalker LAM-2\r\n"
                      "Version 2.00\r\nTarnwick Company\r\n\r\n*[YY-MM-DD=11-12-12]*\r\n",
                      0),
              0u);
    EXPECT_FALSE(log.dirty());
    // A new start reads the body alone and finds today's header: no second one.
    log.log_open();
    EXPECT_EQ(log.body(), "*[YY-MM-DD=11-12-12]*\r\n09:30:00 SEM \"hello\"\r\n");
    log.log_entry("again", "SEM");
    EXPECT_EQ(lines().size(), 3u);
}

// load_text drops a recognised preamble, here the Spanish one, and keeps only what follows. It
// ends a cut last line with CR LF, turns a NUL into a space, and ends every line with CR LF
// whatever ended it. The last case splits at CR, CR LF, LF and CR into a, an empty line, b and
// another empty line.
TEST_F(LogFixture, ReadingOddFiles) {
    const std::string spanish_header = std::string("        ### PRECAUCI\xD3N ###\r\nx\r\ny\r\n\r\n") +
                                       "Monitor de Actividad del Lenguaje Lumentalker LAM-2\r\nVersion 2.00\r\nT\r\n\r\n";
    const struct {
        std::string file, body;
    } cases[] = {
        {"", ""},
        {spanish_header + "10:00:00 SEM \"hola\"\r\n", "10:00:00 SEM \"hola\"\r\n"},
        {"no header\r\nat all", "no header\r\nat all\r\n"},  // kept, the cut line ended
        {std::string("a\0b\r\n", 5), "a b\r\n"},
        {"\r\n\r\n\r\n", "\r\n\r\n\r\n"},
        // Lines ended by LF or CR alone (a log edited elsewhere) get CR LF.
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\rb", "a\r\nb\r\n"},
        {"a\r\r\nb\n\r", "a\r\n\r\nb\r\n\r\n"},
    };
    for (const auto& c : cases) {
        log.load_text(c.file);
        EXPECT_EQ(log.body(), c.body);
        log.log_entry("x", "SEM");  // never a crash, always whole lines
        EXPECT_EQ(log.body().substr(log.body().size() - 2), "\r\n");
    }
    // Today's date header with LF alone is still today's: no second one.
    log.load_text("*[YY-MM-DD=11-12-12]*\n09:00:00 SEM \"hi\"\n");
    log.log_entry("again", "SEM");
    EXPECT_EQ(lines(), (std::vector<std::string>{"*[YY-MM-DD=11-12-12]*", "09:00:00 SEM \"hi\"", "09:30:00 SEM \"again\""}));
    // A file far larger than the buffer keeps its newest lines.
    std::string big;
    while (big.size() < 3 * LOG_SIZE) big += "10:00:00 SEM \"" + std::to_string(big.size()) + "\"\r\n";
    big += "10:00:01 SEM \"last\"\r\n";
    // The input is three times LOG_SIZE of lines. The body keeps the newest ones, ends with the
    // last line, and begins with a whole entry rather than a cut one.
    log.load_text(big);
    EXPECT_LT(log.body().size(), LOG_SIZE);
    EXPECT_EQ(lines().back(), "10:00:01 SEM \"last\"");
    EXPECT_EQ(lines().front().rfind("10:00:00 SEM \"", 0), 0u);
}

// The Spanish texts change the header to AA-MM-DD and change the RECORD lines. The file on disk
// carries the Spanish preamble even though this test never calls log_flush.
TEST_F(LogFixture, SpanishHeadersAndTexts) {
    dev.texts->set_language(LANG_SPANISH);
    log.set_enabled(false);
    log.set_enabled(true);
    EXPECT_EQ(lines(), (std::vector<std::string>{"*[AA-MM-DD=11-12-12]*", "09:30:00 GRABACI\xD3N DESACTIVADA",
                                                 "09:30:00 GRABACI\xD3N ACTIVADA"}));
    EXPECT_EQ(file().rfind("        ### PRECAUCI\xD3N ###\r\n", 0), 0u);
    EXPECT_NE(file().find("\r\n\r\nMonitor de Actividad del Lenguaje Lumentalker LAM-2\r\nVersion 2.00\r\n"),
              std::string::npos);
}

// A queued No answers the confirmation, so log_clear(true) keeps the body, while log_clear(false)
// empties it without asking. With today's header gone, the next entry writes a new one.
TEST_F(LogFixture, ClearAsksAndEmpties) {
    log.log_entry("secret", "SEM");
    sd.host.answers.push_back(MsgResult::No);
    log.log_clear(true);
    EXPECT_FALSE(log.body().empty());
    log.log_clear(false);
    EXPECT_TRUE(log.body().empty());
    log.log_entry("new", "SEM");
    EXPECT_EQ(lines().front(), "*[YY-MM-DD=11-12-12]*");  // the date header comes again
}

// The open-board log: the sample's shape (a notice comment, then JSON with
// format, sessions of type log and timestamped button, action and note events).
TEST_F(LogFixture, OpenBoardLogHasTheFormatsShape) {
    // The two set_enabled(false) and set_enabled(true) pairs bound two sessions. The four entries
    // become the four events, and the RECORD lines become none.
    log.set_enabled(false);
    log.set_enabled(true);
    log.log_entry("I want \"juice\"", "SEM");
    now = at(2011, 12, 12, 9, 31, 0);
    log.log_entry("Page transition from Home to Food", "CTL");
    log.log_entry("Switch User Area from Default to Beginner 15", "CTL");
    log.set_enabled(false);
    log.set_enabled(true);
    log.log_entry("more", "ACT");
    const std::string obl = DataLog::to_obl(DataLog::parse(log.body()), "Default");
    ASSERT_EQ(obl.rfind("/* NOTICE:", 0), 0u);
    const std::string json = obl.substr(obl.find("*/") + 2);
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &err);
    ASSERT_EQ(err.error, QJsonParseError::NoError) << err.errorString().toStdString();
    const QJsonObject root = doc.object();
    EXPECT_EQ(root["format"].toString(), "open-board-log-0.1");
    EXPECT_EQ(root["user_id"].toString(), "Default");
    const QJsonArray sessions = root["sessions"].toArray();
    ASSERT_EQ(sessions.size(), 2);
    const QRegularExpression iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$)");
    QStringList ids;
    int events = 0;
    for (const auto& sv : sessions) {
        const QJsonObject s = sv.toObject();
        EXPECT_EQ(s["type"].toString(), "log");
        EXPECT_TRUE(iso.match(s["started"].toString()).hasMatch());
        EXPECT_TRUE(iso.match(s["ended"].toString()).hasMatch());
        for (const auto& ev : s["events"].toArray()) {
            const QJsonObject e = ev.toObject();
            ++events;
            // Event ids must be unique across both sessions, not only within one.
            EXPECT_FALSE(ids.contains(e["id"].toString()));
            ids << e["id"].toString();
            EXPECT_TRUE(iso.match(e["timestamp"].toString()).hasMatch()) << e["timestamp"].toString().toStdString();
            const QString type = e["type"].toString();
            if (type == "button") {
                EXPECT_TRUE(e["label"].isString());
                EXPECT_TRUE(e["spoken"].toBool());
            } else if (type == "action") {
                EXPECT_EQ(e["action"].toString(), ":open_board");
            } else {
                EXPECT_EQ(type, "note");
                EXPECT_TRUE(e["text"].isString());
            }
        }
    }
    EXPECT_EQ(events, 4);
    const QJsonObject first = sessions[0].toObject()["events"].toArray()[0].toObject();
    // The label keeps the quotes of the logged text through JSON escaping and parsing.
    EXPECT_EQ(first["label"].toString(), "I want \"juice\"");
    EXPECT_TRUE(first["timestamp"].toString().startsWith("2011-12-12T09:30:00"));
}

TEST_F(LogFixture, SummaryCountsWordsPerDayAndTheMostUsed) {
    log.log_entry("I want", "SEM");
    log.log_entry("more", "ACT");
    log.log_entry("Page transition from A to B", "CTL");  // no selection
    log.log_entry("I want", "SEM");
    now = at(2011, 12, 13, 10, 0, 0);
    log.log_entry("I want something to drink", "SEM");
    // parse reads the body back into entries, and summarize groups them by day.
    const LogSummary s = DataLog::summarize(DataLog::parse(log.body()));
    ASSERT_EQ(s.days.size(), 2u);
    EXPECT_EQ(s.days[0].date, "2011-12-12");
    EXPECT_EQ(s.days[0].words, 5);
    EXPECT_EQ(s.days[0].messages, 3);
    EXPECT_EQ(s.days[1].words, 5);
    ASSERT_FALSE(s.top.empty());
    EXPECT_EQ(s.top[0], (std::pair<std::string, int>{"I want", 2}));
}

}  // namespace
}  // namespace lt::test
